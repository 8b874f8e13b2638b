// All converters of foreign CI files into pipeline text.
#pragma once

#include "migrate/actions.h"
#include "migrate/azure.h"
#include "migrate/bitbucket.h"
#include "migrate/circleci.h"
#include "migrate/gitlab.h"
#include "migrate/toolkit.h"
