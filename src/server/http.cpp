// The HTTP side of the agent: Boost.Beast over Asio on one thread. This is the only file
// that includes Boost, so its compile cost stays here.
//
// Each connection must deliver a whole request within the read time-out, counted from
// accept or from the previous answer, so a client that sends nothing, or sends slowly,
// is dropped. Bodies are capped before the provider sees them, answers are written within
// the write time-out, and at most Limits::maxConnections connections are open: further
// clients wait in the kernel's backlog until one closes.
#include <utility>  // Boost 1.74's Beast needs it before its own headers

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "server/server.h"

namespace brisko::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t kHeaderLimit = 64 * 1024;

class ListenerImpl;

// What sessions know of their listener; cleared when the listener goes, so a session
// destroyed with the io_context does not call back into it.
struct Link {
  ListenerImpl* owner = nullptr;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Link> link);
  ~Session();
  void start() { readRequest(); }

 private:
  void readRequest();
  void onHeader(beast::error_code ec);
  void readBody();
  void onRead(beast::error_code ec);
  void answer(Response r, bool close);
  void onWrite(beast::error_code ec, bool close);
  void shutdown();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> res_;
  std::shared_ptr<Link> link_;
  ListenerImpl& owner_;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
};

class ListenerImpl : public Listener {
 public:
  explicit ListenerImpl(Server& server) : server_(server), acceptor_(ioc_), link_(std::make_shared<Link>(Link{this})) {}
  ~ListenerImpl() override { link_->owner = nullptr; }

  Result<void> bind(const std::string& host, int port) {
    beast::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return fail(fmt::format("listen tcp {}: invalid address", host));
    tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    auto failed = [&](std::string_view what) {
      return fail(fmt::format("listen tcp {}:{}: {}: {}", host, port, what, ec.message()));
    };
    acceptor_.open(ep.protocol(), ec);
    if (ec) return failed("open");
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) return failed("bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failed("listen");
    bound_ = acceptor_.local_endpoint(ec);
    if (ec) return failed("address");
    return {};
  }

  std::string Address() const override {
    const auto a = bound_.address();
    return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), bound_.port())
                     : fmt::format("{}:{}", a.to_string(), bound_.port());
  }

  Result<void> Run() override {
    accept();
    beast::error_code ec;
    ioc_.run(ec);
    if (ec) return fail("serve: " + ec.message());
    return {};
  }

  void Stop() override {
    asio::post(ioc_, [this] {
      stopped_ = true;
      beast::error_code ignored;
      acceptor_.close(ignored);
      ioc_.stop();
    });
  }

  Server& server() { return server_; }
  const Limits& limits() const { return server_.limits(); }

  // Called from the io thread when a session ends.
  void closed() {
    --open_;
    if (paused_ && !stopped_) {
      paused_ = false;
      accept();
    }
  }

 private:
  void accept() {
    if (stopped_) return;
    if (open_ >= limits().maxConnections) {
      paused_ = true;  // resumed by the next closed()
      return;
    }
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (stopped_) return;
      if (ec) {
        // Out of descriptors or a connection reset before accept: try again shortly
        // rather than stop serving.
        if (ec == asio::error::operation_aborted) return;
        log::print("[server] accept: {}", ec.message());
        auto timer = std::make_shared<asio::steady_timer>(ioc_, std::chrono::milliseconds(50));
        timer->async_wait([this, timer](beast::error_code) { accept(); });
        return;
      }
      ++open_;
      std::make_shared<Session>(std::move(socket), link_)->start();
      accept();
    });
  }

  Server& server_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  tcp::endpoint bound_;
  std::size_t open_ = 0;  // touched on the io thread only
  bool paused_ = false;
  bool stopped_ = false;
  std::shared_ptr<Link> link_;
};

Session::Session(tcp::socket socket, std::shared_ptr<Link> link)
    : stream_(std::move(socket)), link_(std::move(link)), owner_(*link_->owner) {}

Session::~Session() {
  if (link_->owner != nullptr) link_->owner->closed();
}

void Session::readRequest() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(owner_.limits().maxBody);
  // One deadline for the whole request, header and body.
  stream_.expires_after(owner_.limits().readTimeout);
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(beast::error_code ec) {
  if (ec) return onRead(ec);
  const auto& req = parser_->get();
  // A client that waits for leave to send its body gets it at once.
  if (beast::iequals(req[bhttp::field::expect], "100-continue") && !parser_->is_done()) {
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code wec, std::size_t) {
                        if (wec) return self->shutdown();
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void Session::readBody() {
  bhttp::async_read(stream_, buffer_, *parser_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void Session::onRead(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) {
    return answer({413, "text/plain; charset=utf-8", "request body too large\n"}, true);
  }
  if (ec == bhttp::error::header_limit) {
    return answer({431, "text/plain; charset=utf-8", "request header fields too large\n"}, true);
  }
  if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == bhttp::error::partial_message) {
    return shutdown();
  }
  if (ec) {
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
      return answer({400, "text/plain; charset=utf-8", "bad request\n"}, true);
    }
    return shutdown();
  }

  auto& req = parser_->get();
  platform::Request in;
  in.Method = std::string(req.method_string());
  in.Target = std::string(req.target());
  for (const auto& field : req) in.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  auto body = std::make_shared<std::string>(std::move(req.body()));
  in.ReadBody = [body]() -> Result<std::string> { return std::move(*body); };
  Response r = owner_.server().Handle(in);
  answer(std::move(r), !req.keep_alive());
}

void Session::answer(Response r, bool close) {
  const bool head = parser_ && parser_->is_header_done() && parser_->get().method() == bhttp::verb::head;
  res_ = {};
  res_.version(11);
  res_.result(static_cast<unsigned>(r.status));
  if (!r.contentType.empty()) {
    res_.set(bhttp::field::content_type, r.contentType);
    res_.set("X-Content-Type-Options", "nosniff");
  }
  res_.body() = std::move(r.body);
  res_.prepare_payload();
  if (head) res_.body().clear();  // the length of what GET would answer, and no body
  res_.keep_alive(!close);
  stream_.expires_after(owner_.limits().writeTimeout);
  bhttp::async_write(stream_, res_, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
    self->onWrite(ec, close);
  });
}

void Session::onWrite(beast::error_code ec, bool close) {
  if (ec || close || res_.need_eof()) return shutdown();
  readRequest();
}

void Session::shutdown() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace

Result<std::pair<std::string, int>> splitHostPort(std::string_view address) {
  auto bad = [&] { return fail(fmt::format("invalid listen address {}", address)); };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();
  }
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return bad();
  }
  return std::pair{std::string(host.empty() ? "0.0.0.0" : host), port};
}

Result<std::unique_ptr<Listener>> Listener::Listen(Server& server, const std::string& address) {
  auto hp = splitHostPort(address);
  if (!hp) return fail(hp.error());
  auto l = std::make_unique<ListenerImpl>(server);
  if (auto st = l->bind(hp->first, hp->second); !st) return fail(st.error());
  return std::unique_ptr<Listener>(std::move(l));
}

}  // namespace brisko::server
