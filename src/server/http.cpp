// The HTTP side of the agent: Boost.Beast over Asio on one thread. This is the only file
// that includes Boost, so its compile cost stays here.
//
// What one client can hold is bounded (see Limits in server.h): the request line and
// headers must arrive within the header time-out and the whole request within the read
// time-out; header bytes, header fields and body size are capped; a request whose headers
// decide its answer is answered before its body is read; the bodies being read share one
// budget; connections are capped per address and in all, and at a cap the oldest
// connection still waiting for its header makes room. An exception while serving one
// connection closes that connection and serving goes on.
#include <utility>  // Boost 1.74's Beast needs it before its own headers

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "base/log.h"
#include "server/server.h"

namespace brisko::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// Where lingering connections drop what they read; one io thread, so one buffer serves all.
std::array<char, 16 * 1024> discard;

// Beast's request parser with what it leaves to its user: a cap on header fields,
// trailer fields dropped (no webhook needs them, and Beast's field storage throws on a
// value over 64 KiB), and room in the body budget asked for before a chunk is stored.
class RequestParser : public bhttp::request_parser<bhttp::string_body> {
 public:
  // reserve(n): may the body take n bytes in all?
  RequestParser(std::size_t maxFields, std::function<bool(std::size_t)> reserve)
      : maxFields_(maxFields), reserve_(std::move(reserve)) {}

  // The body did not fit in the budget (reported to the reader as body_limit).
  bool overBudget() const { return overBudget_; }

 private:
  void on_field_impl(bhttp::field name, beast::string_view nameText, beast::string_view value,
                     beast::error_code& ec) override {
    if (is_header_done()) return;  // a trailer
    if (++fields_ > maxFields_) {
      ec = bhttp::error::header_limit;
      return;
    }
    try {
      get().insert(name, nameText, value);
    } catch (const std::length_error&) {
      ec = bhttp::error::header_limit;
    }
  }

  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code& ec) override {
    std::string& body = get().body();
    // The body limit has already been checked, so the size fits.
    const std::size_t need = body.size() + static_cast<std::size_t>(size);
    if (need <= body.capacity()) return;
    // A growing string takes at least twice its capacity; taking it here, exactly, lets
    // the budget count what the body really holds.
    const std::size_t next = std::max(need, 2 * body.capacity());
    if (!reserve_(next)) {
      overBudget_ = true;
      ec = bhttp::error::body_limit;
      return;
    }
    body.reserve(next);
  }

  std::size_t maxFields_;
  std::size_t fields_ = 0;
  std::function<bool(std::size_t)> reserve_;
  bool overBudget_ = false;
};

class ListenerImpl;

// What sessions know of their listener; cleared when the listener goes, so a session
// destroyed with the io_context does not call back into it.
struct Link {
  ListenerImpl* owner = nullptr;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Link> link, std::string peer);
  ~Session();
  void start() { readRequest(); }
  // Closes the connection now, to give its place to another.
  void evict();

  const std::string& peer() const { return peer_; }
  // Waiting for a request's header, or lingering after a last answer: nothing of value
  // is lost by closing it.
  bool idle() const { return idle_; }
  Clock::time_point idleSince() const { return idleSince_; }

  std::list<Session*>::iterator slot;  // its place in the listener's list
  bool counted = false;                // holds a place in the listener's counts

 private:
  void readRequest();
  void onHeader(beast::error_code ec);
  void readBody();
  void onRead(beast::error_code ec);
  void answer(Response r, bool close);
  void onWrite(beast::error_code ec, bool close);
  void shutdown();
  void dropped(const std::exception& e);
  void linger();
  void drain();
  void setIdle(bool idle);
  bool reserveBody(std::size_t total);
  void releaseBody();
  const Limits& limits() const;

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  platform::Request request_;
  bhttp::response<bhttp::string_body> res_;
  std::shared_ptr<Link> link_;
  ListenerImpl& owner_;
  const std::string peer_;
  Clock::time_point started_;   // of the current request
  bool idle_ = false;
  Clock::time_point idleSince_;
  std::size_t reserved_ = 0;    // of the body budget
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
    for (;;) {
      try {
        beast::error_code ec;
        ioc_.run(ec);
        if (ec) return fail("serve: " + ec.message());
        return {};
      } catch (const std::exception& e) {
        // The handler that threw is gone, and with it the connection it served.
        log::print("[server] connection closed after an error: {}", e.what());
      } catch (...) {
        log::print("[server] connection closed after an error");
      }
      if (stopped_) return {};
      accept();  // in case it was the acceptor's handler
    }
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

  // ---- the body budget, shared by all connections ----
  bool reserve(std::size_t n) {
    if (n > limits().bodyBudget - budgetUsed_) return false;
    budgetUsed_ += n;
    return true;
  }
  void release(std::size_t n) { budgetUsed_ -= n; }

  // ---- connection counts (io thread only) ----
  void count(Session* s) {
    live_.push_back(s);
    s->slot = std::prev(live_.end());
    s->counted = true;
    ++perPeer_[s->peer()];
  }
  // A session gives up its place: closed, or evicted.
  void uncount(Session* s) {
    if (!s->counted) return;
    s->counted = false;
    live_.erase(s->slot);
    if (auto it = perPeer_.find(s->peer()); it != perPeer_.end() && --it->second == 0) perPeer_.erase(it);
    resume();
  }
  // A session became idle, so there is something to evict again.
  void resume() {
    if (!paused_ || stopped_) return;
    paused_ = false;
    asio::post(ioc_, [this] { accept(); });
  }

 private:
  // The idle session that has waited longest, of one address or of all.
  Session* oldestIdle(const std::string* peer) const {
    Session* best = nullptr;
    for (Session* s : live_) {
      if (!s->idle() || (peer != nullptr && s->peer() != *peer)) continue;
      if (best == nullptr || s->idleSince() < best->idleSince()) best = s;
    }
    return best;
  }

  void accept() {
    if (stopped_ || accepting_) return;
    if (live_.size() >= limits().maxConnections && oldestIdle(nullptr) == nullptr) {
      paused_ = true;  // every connection is busy with a request: resumed when one ends or idles
      return;
    }
    accepting_ = true;
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      accepting_ = false;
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
      admit(std::move(socket));
      accept();
    });
  }

  // Makes a session of a new connection, making room for it or closing it.
  void admit(tcp::socket socket) {
    beast::error_code ec;
    auto addr = socket.remote_endpoint(ec).address();
    if (ec) return;  // already gone
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    std::string peer = addr.to_string();
    if (auto it = perPeer_.find(peer); it != perPeer_.end() && it->second >= limits().maxPerPeer) {
      Session* old = oldestIdle(&peer);
      if (old == nullptr) return;  // all of its connections are busy: this one is closed
      old->evict();
    }
    if (live_.size() >= limits().maxConnections) {
      Session* old = oldestIdle(nullptr);
      if (old == nullptr) return;
      old->evict();
    }
    auto session = std::make_shared<Session>(std::move(socket), link_, std::move(peer));
    count(session.get());
    session->start();
  }

  Server& server_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  tcp::endpoint bound_;
  std::list<Session*> live_;                      // sessions holding a place
  std::map<std::string, std::size_t> perPeer_;    // places held per address
  std::size_t budgetUsed_ = 0;
  bool accepting_ = false;
  bool paused_ = false;
  bool stopped_ = false;
  std::shared_ptr<Link> link_;
};

Session::Session(tcp::socket socket, std::shared_ptr<Link> link, std::string peer)
    : stream_(std::move(socket)),
      buffer_(link->owner->limits().maxHeaderBytes),
      link_(std::move(link)),
      owner_(*link_->owner),
      peer_(std::move(peer)) {}

Session::~Session() {
  if (link_->owner == nullptr) return;
  releaseBody();
  owner_.uncount(this);
}

const Limits& Session::limits() const { return owner_.limits(); }

void Session::evict() {
  owner_.uncount(this);
  beast::error_code ignored;
  stream_.socket().close(ignored);  // its pending operation ends, and with it the session
}

void Session::setIdle(bool idle) {
  idle_ = idle;
  if (!idle) return;
  idleSince_ = Clock::now();
  owner_.resume();
}

bool Session::reserveBody(std::size_t total) {
  if (total <= reserved_) return true;
  if (!owner_.reserve(total - reserved_)) return false;
  reserved_ = total;
  return true;
}

void Session::releaseBody() {
  owner_.release(reserved_);
  reserved_ = 0;
}

void Session::readRequest() {
  releaseBody();
  parser_.emplace(limits().maxHeaderFields, [this](std::size_t total) { return reserveBody(total); });
  // The buffer holds at most maxHeaderBytes, which also bounds trailers and chunk lines.
  parser_->header_limit(static_cast<std::uint32_t>(limits().maxHeaderBytes));
  parser_->body_limit(limits().maxBody);
  started_ = Clock::now();
  stream_.expires_after(std::min(limits().headerTimeout, limits().readTimeout));
  setIdle(true);
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(beast::error_code ec) {
  setIdle(false);
  if (ec) return onRead(ec);
  stream_.expires_at(started_ + limits().readTimeout);
  const auto& req = parser_->get();
  request_ = {};
  request_.Method = std::string(req.method_string());
  request_.Target = std::string(req.target());
  for (const auto& field : req) request_.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

  std::optional<Response> early;
  try {
    early = owner_.server().AnswerBeforeBody(request_);
  } catch (const std::exception& e) {
    return dropped(e);
  }
  if (early) return answer(std::move(*early), !parser_->is_done() || !req.keep_alive());
  if (auto length = parser_->content_length(); length && !reserveBody(static_cast<std::size_t>(*length))) {
    return answer({503, std::string(kTextType), "server busy\n"}, true);
  }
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
  if (parser_->overBudget()) return answer({503, std::string(kTextType), "server busy\n"}, true);
  if (ec == bhttp::error::body_limit) {
    return answer({413, std::string(kTextType), "request body too large\n"}, true);
  }
  // A header, trailer or chunk line that does not fit in the buffer ends as an overflow.
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return answer({431, std::string(kTextType), "request header fields too large\n"}, true);
  }
  if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == bhttp::error::partial_message) {
    return shutdown();
  }
  if (ec) {
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
      return answer({400, std::string(kTextType), "bad request\n"}, true);
    }
    return shutdown();
  }

  auto& req = parser_->get();
  auto body = std::make_shared<std::string>(std::move(req.body()));
  request_.ReadBody = [body]() -> Result<std::string> { return std::move(*body); };
  Response r;
  try {
    r = owner_.server().Handle(request_);
  } catch (const std::exception& e) {
    return dropped(e);
  }
  request_ = {};
  body.reset();
  releaseBody();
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
  stream_.expires_after(limits().writeTimeout);
  bhttp::async_write(stream_, res_, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
    self->onWrite(ec, close);
  });
}

void Session::onWrite(beast::error_code ec, bool close) {
  if (ec) return shutdown();
  if (close || res_.need_eof()) {
    // Closing with unread input would reset the connection, and the client could lose
    // the answer before reading it.
    if (!parser_ || !parser_->is_done()) return linger();
    return shutdown();
  }
  readRequest();
}

void Session::linger() {
  releaseBody();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(limits().lingerTimeout);
  setIdle(true);
  drain();
}

void Session::drain() {
  stream_.async_read_some(asio::buffer(discard), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->shutdown();
    self->drain();
  });
}

void Session::dropped(const std::exception& e) {
  log::print("[server] connection closed after an error: {}", e.what());
  shutdown();
}

void Session::shutdown() {
  setIdle(false);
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
