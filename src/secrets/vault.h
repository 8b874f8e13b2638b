// "vault://path#field" references: secrets read from a HashiCorp Vault key-value
// version 2 engine after an AppRole login. The token is renewed in the background every
// half lease and revoked by Close.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "base/http.h"
#include "secrets/resolver.h"

namespace brisko::secrets {

// Bound on every Vault request (BRISKO_VAULT_TIMEOUT, default 30s).
std::chrono::milliseconds vaultTimeout();

class VaultClient : public Resolver {
 public:
  VaultClient(std::string addr, std::string token);
  ~VaultClient() override;
  VaultClient(const VaultClient&) = delete;
  VaultClient& operator=(const VaultClient&) = delete;

  // Stops the renewal (an in-flight renewal is cancelled), clears the token and asks
  // Vault to revoke it. Never fails; a second call sends nothing.
  Status Close() override;
  // "vault://<path>#<field>": the field of the secret at /v1/<path>. Registers the value
  // with the output masker.
  Result<std::string> Resolve(const ContextPtr& ctx, std::string_view ref) override;
  // The token's policies; only a request that got no answer is an error.
  Result<std::vector<std::string>> Policies(const ContextPtr& ctx);

  std::string currentToken() const;
  const std::string& addr() const { return addr_; }

  // Starts renewing the token every interval until Close.
  void startRenewal(std::chrono::nanoseconds interval);

 private:
  friend Result<std::unique_ptr<VaultClient>> NewVaultClient(const ContextPtr& ctx, std::string addr,
                                                             std::string roleID, std::string secretID);
  void renewLoop(std::chrono::nanoseconds interval);
  void stopRenewal();

  std::string addr_;
  http::Client client_;
  mutable std::mutex mu_;  // guards token_
  std::string token_;
  ContextPtr renewCtx_;
  std::thread renewThread_;
  bool closed_ = false;
};

// Logs in with AppRole at addr (used as written, "/v1/..." appended).
Result<std::unique_ptr<VaultClient>> NewVaultClient(const ContextPtr& ctx, std::string addr, std::string roleID,
                                                    std::string secretID);

}  // namespace brisko::secrets
