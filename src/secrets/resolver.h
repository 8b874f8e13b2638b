// The interface through which runs turn "keychain://" and "vault://" references into
// secret values.
#pragma once

#include <string>
#include <string_view>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::secrets {

class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual Status Close() = 0;
  // Takes the whole reference, scheme included; returns the secret's value.
  virtual Result<std::string> Resolve(const ContextPtr& ctx, std::string_view ref) = 0;
};

}  // namespace brisko::secrets
