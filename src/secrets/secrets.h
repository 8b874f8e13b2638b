// Everything of the secrets component: the encrypted store, the keychain resolver and
// the Vault client, all behind the Resolver interface.
#pragma once

#include "secrets/keychain.h"
#include "secrets/resolver.h"
#include "secrets/store.h"
#include "secrets/vault.h"
