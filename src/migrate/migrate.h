// All converters of foreign CI files into pipeline text.
#pragma once

#include "migrate/actions.h"
#include "migrate/ant.h"
#include "migrate/azure.h"
#include "migrate/bitbucket.h"
#include "migrate/buildspec.h"
#include "migrate/chef.h"
#include "migrate/circleci.h"
#include "migrate/composite.h"
#include "migrate/gitlab.h"
#include "migrate/jenkins.h"
#include "migrate/terraform.h"
#include "migrate/toolkit.h"
