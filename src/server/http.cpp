// The HTTP side of the agent: Boost.Beast over Asio on one thread. This is the only file
// that includes Boost, so its compile cost stays here.
//
// What one client can hold is bounded (see Limits in server.h): the request line and
// headers must arrive within the header time-out, a body within the body time-out and
// never stall for longer than the header time-out, and the whole request within the read
// time-out; header bytes, header fields and body size are capped; a request whose headers
// decide its answer is answered before its body is read; bodies are charged to a budget,
// shared and per address, by the bytes they hold. Connections still sending are capped per
// address (a new one is served, and the slowest give way once they have had the send
// grace) and all connections in all. A connection is read only when the kernel says there
// is input, so what has arrived is always either parsed or still waiting in the socket, and
// a close to make room takes only a connection that is still sending, never one whose
// request has arrived or is being answered. An exception while serving one connection
// closes that connection and serving goes on.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <utility>  // Boost 1.74's Beast needs it before its own headers

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/log.h"
#include "server/server.h"

namespace brisko::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Read from one connection per turn of the io loop, so a fast sender does not hold it.
constexpr std::size_t kReadsPerTurn = 16;
constexpr std::size_t kReadChunk = 16 * 1024;
// Bytes of answers a connection may have waiting to be sent, beyond what its client's
// window takes, before the next answer waits.
constexpr std::size_t kAnswerBacklog = 16 * 1024;

// Where lingering connections drop what they read; one io thread, so one buffer serves all.
std::array<char, kReadChunk> discard;

// A request body, held in blocks of kBodyStep bytes that are charged one at a time as
// bytes arrive, through `charge`: may the body hold n bytes in all? What a client
// announces is never charged ahead, and no block is copied while the body grows.
constexpr std::size_t kBodyStep = 64 * 1024;

struct ChargedBody {
  struct value_type {
    std::vector<std::string> blocks;  // all but the last full
    std::function<bool(std::size_t)> charge;
    bool refused = false;  // a charge was refused

    // The whole body; each block is freed once copied, so the join holds one block more.
    std::string take() {
      if (blocks.size() == 1) return std::move(blocks.front());
      std::size_t size = 0;
      for (const std::string& b : blocks) size += b.size();
      std::string out;
      out.reserve(size);
      for (std::string& b : blocks) {
        out += b;
        std::string().swap(b);
      }
      return out;
    }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // The parser's body limit has already refused a longer announced body.
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      auto& blocks = body_.blocks;
      for (auto b : beast::buffers_range_ref(buffers)) {
        std::string_view in(static_cast<const char*>(b.data()), b.size());
        while (!in.empty()) {
          if (blocks.empty() || blocks.back().size() == kBodyStep) {
            if (!body_.charge((blocks.size() + 1) * kBodyStep)) {
              body_.refused = true;
              ec = bhttp::error::body_limit;
              return 0;
            }
            blocks.emplace_back().reserve(kBodyStep);
          }
          const std::size_t n = std::min(in.size(), kBodyStep - blocks.back().size());
          blocks.back().append(in.substr(0, n));
          in.remove_prefix(n);
        }
      }
      ec = {};
      return beast::buffer_bytes(buffers);
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Beast's request parser with what it leaves to its user: a cap on header fields, and
// trailer fields dropped (no webhook needs them, and Beast's field storage throws on a
// value over 64 KiB).
class RequestParser : public bhttp::request_parser<ChargedBody> {
 public:
  explicit RequestParser(std::size_t maxFields) : maxFields_(maxFields) {}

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

  std::size_t maxFields_;
  std::size_t fields_ = 0;
};

class ListenerImpl;

// What sessions know of their listener; cleared when the listener goes, so a session
// destroyed with the io_context does not call back into it.
struct Link {
  ListenerImpl* owner = nullptr;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Phase {
    Header,     // reading a request line and headers (or waiting for the next request)
    Body,       // reading a body
    Answering,  // the request arrived: being handled or its answer written
    Stalled,    // its answer has not been taken for the send grace: the client reads nothing
    Lingering,  // answered; dropping what the client still sends before closing
    Closed,
  };

  Session(tcp::socket socket, std::shared_ptr<Link> link, std::string peer);
  ~Session();
  void start();
  // Closes the connection now, to give its place to another; logs why, once.
  void evict(std::string_view why);

  const std::string& peer() const { return peer_; }
  // Counts toward its address's cap: still sending, so what it holds can go without
  // losing a request that has arrived, or not reading the answer it was given.
  bool sending() const {
    return phase_ == Phase::Header || phase_ == Phase::Body || phase_ == Phase::Lingering || phase_ == Phase::Stalled;
  }
  // May be closed to make room: still sending, with nothing arrived that is not yet read
  // (that could be the rest of its request), and its current request begun at least
  // `grace` ago. A lingering one was answered already; a stalled one does not read.
  bool evictable(Clock::time_point now, Clock::duration grace) const;
  // Bytes per second of its current request so far; lower is slower, and a lingering or
  // stalled connection is the slowest of all.
  double pace(Clock::time_point now) const;
  // Reading a body that holds some of the budgets; until it is whole its signature
  // cannot be checked.
  bool holdsBody() const { return phase_ == Phase::Body && charged_ > 0; }
  // When its body last took a new block of the budgets, and when its header arrived.
  Clock::time_point lastStep() const { return lastStep_; }
  Clock::time_point headerDone() const { return headerDone_; }

  std::list<Session*>::iterator slot;  // its place in the listener's list
  bool counted = false;                // holds a place in the listener's counts

 private:
  void readRequest();
  void waitInput();
  void onReadable(beast::error_code ec);
  void readPass();
  // Parses what the buffer holds; false once the session moved on (answered, closed).
  bool parse();
  bool onHeader();
  void onRequest();
  void refuse(const beast::error_code& ec);
  void answer(Response r, bool close);
  void onWrite(beast::error_code ec, bool close);
  void linger();
  void drainPass();
  void shutdown();
  void dropped(const std::exception& e);
  void setPhase(Phase p);
  Clock::time_point deadline() const;
  Clock::time_point wakeAt() const;
  void armTimer();
  void onTimer(beast::error_code ec);
  bool charge(std::size_t total);
  void releaseBody();
  const Limits& limits() const;

  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  platform::Request request_;
  bhttp::response<bhttp::string_body> res_;
  std::shared_ptr<Link> link_;
  ListenerImpl& owner_;
  const std::string peer_;
  Phase phase_ = Phase::Header;
  bool waiting_ = false;            // an input wait is pending
  bool continuing_ = false;         // writing "100 Continue"
  Clock::time_point requestStart_;  // of the current request (or of lingering, or of the answer)
  Clock::time_point headerDone_;
  Clock::time_point lastInput_;
  Clock::time_point lastStep_;
  std::size_t received_ = 0;        // bytes of the current request so far
  std::size_t charged_ = 0;         // of the body budgets
  std::optional<Clock::time_point> armedAt_;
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
  asio::io_context& ioc() { return ioc_; }

  // ---- the body budgets: all connections together, and one address ----
  // May session `s`, holding `held` bytes, hold `total`? Where a budget is full, bodies
  // that have taken no block since `s`'s header arrived give way, the least recent first:
  // held bodies never keep out a delivery, and bodies that are all arriving never close
  // each other. A body past its cap makes no room, so a few large bodies cannot take an
  // address's share from the others.
  bool charge(Session& s, std::size_t held, std::size_t total) {
    const std::size_t more = total - held;
    for (;;) {
      const bool peerFull = more > limits().peerBodyBudget() - peers_[s.peer()].bodyBytes;
      const bool allFull = more > limits().bodyBudget - budgetUsed_;
      if (!peerFull && !allFull) break;
      if (total > limits().bodyCap()) return false;
      Session* v = stalest(s, peerFull ? &s.peer() : nullptr);
      if (v == nullptr) return false;
      v->evict(peerFull ? "bodies from that address hold its share of the body budget"
                        : "bodies hold the whole body budget");
    }
    budgetUsed_ += more;
    peers_[s.peer()].bodyBytes += more;
    return true;
  }
  void release(const std::string& peer, std::size_t n) {
    if (n == 0) return;
    budgetUsed_ -= n;
    if (auto it = peers_.find(peer); it != peers_.end()) it->second.bodyBytes -= n;
  }

  // ---- connection counts (io thread only) ----
  void count(Session* s) {
    live_.push_back(s);
    s->slot = std::prev(live_.end());
    s->counted = true;
    ++peers_[s->peer()].connections;
  }
  // A session gives up its place: closed, or evicted.
  void uncount(Session* s) {
    if (!s->counted) return;
    s->counted = false;
    live_.erase(s->slot);
    if (s->sending()) --peers_[s->peer()].sending;
    if (auto it = peers_.find(s->peer()); it != peers_.end() && --it->second.connections == 0) peers_.erase(it);
    resume();
  }
  // A counted session starts or stops sending.
  void sendingChanged(const Session& s, bool now) {
    if (!s.counted) return;
    Peer& p = peers_[s.peer()];
    if (now) {
      ++p.sending;
    } else {
      --p.sending;
    }
  }
  // An address may have more connections still sending than its cap: a new one is never
  // turned away for it, but the slowest of those that have had the grace to send their
  // request give way, now or once they have had it.
  void settle(const std::string& peer) {
    auto over = [&] {
      auto it = peers_.find(peer);
      return it != peers_.end() && it->second.sending > limits().maxPerPeer;
    };
    while (over() && makeRoom(&peer, limits().sendGrace)) {
    }
    if (over()) settleLater(peer);
    resume();
  }
  // Something may have become evictable, or a place was freed: accepting may go on.
  void resume() {
    if (!paused_ || stopped_) return;
    paused_ = false;
    asio::post(ioc_, [this] { accept(); });
  }

 private:
  struct Peer {
    std::size_t connections = 0;  // open
    std::size_t sending = 0;      // of them still sending a request
    std::size_t bodyBytes = 0;    // of the body budget
    bool settling = false;        // a settle is due once the grace has passed
  };

  void settleLater(const std::string& peer) {
    Peer& p = peers_[peer];
    if (p.settling) return;
    p.settling = true;
    auto timer = std::make_shared<asio::steady_timer>(ioc_, limits().sendGrace);
    timer->async_wait([this, timer, peer](beast::error_code ec) {
      if (ec || stopped_) return;
      auto it = peers_.find(peer);
      if (it == peers_.end()) return;
      it->second.settling = false;
      settle(peer);
    });
  }

  // The slowest connection that may be closed, of one address or of all.
  Session* slowest(const std::string* peer, Clock::duration grace) const {
    const auto now = Clock::now();
    Session* best = nullptr;
    double bestPace = 0;
    for (Session* s : live_) {
      if ((peer != nullptr && s->peer() != *peer) || !s->evictable(now, grace)) continue;
      const double pace = s->pace(now);
      if (best == nullptr || pace < bestPace) {
        best = s;
        bestPace = pace;
      }
    }
    return best;
  }

  // The body of another session, of one address or of all, whose last block is the least
  // recent and older than `s`'s header.
  Session* stalest(const Session& s, const std::string* peer) const {
    Session* best = nullptr;
    for (Session* v : live_) {
      if (v == &s || !v->holdsBody() || (peer != nullptr && v->peer() != *peer)) continue;
      if (v->lastStep() >= s.headerDone()) continue;
      if (best == nullptr || v->lastStep() < best->lastStep()) best = v;
    }
    return best;
  }

  // Closes the slowest connection still sending, of one address (over its cap) or of all
  // (at the cap on connections); false when none may be closed.
  bool makeRoom(const std::string* peer, Clock::duration grace) {
    Session* s = slowest(peer, grace);
    if (s == nullptr) return false;
    s->evict(peer != nullptr ? fmt::format("over {} connections from that address are sending", limits().maxPerPeer)
                             : fmt::format("{} connections are open", limits().maxConnections));
    return true;
  }

  void accept() {
    if (stopped_ || accepting_) return;
    if (live_.size() >= limits().maxConnections && slowest(nullptr, {}) == nullptr) {
      // Every connection is busy with a request that has arrived: new ones wait in the
      // backlog until one ends or can make room.
      paused_ = true;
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

  // Makes a session of a new connection, making room for it where a cap is reached.
  void admit(tcp::socket socket) {
    beast::error_code ec;
    auto addr = socket.remote_endpoint(ec).address();
    if (ec) return;  // already gone
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    std::string peer = addr.to_string();
    // At the cap on connections, room is made at once: accept() waited until some
    // connection could give way.
    if (live_.size() >= limits().maxConnections) makeRoom(nullptr, {});
    auto session = std::make_shared<Session>(std::move(socket), link_, peer);
    count(session.get());
    sendingChanged(*session, true);
    settle(peer);
    session->start();
  }

  Server& server_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  tcp::endpoint bound_;
  std::list<Session*> live_;               // sessions holding a place
  std::map<std::string, Peer> peers_;      // by address
  std::size_t budgetUsed_ = 0;
  bool accepting_ = false;
  bool paused_ = false;
  bool stopped_ = false;
  std::shared_ptr<Link> link_;
};

Session::Session(tcp::socket socket, std::shared_ptr<Link> link, std::string peer)
    : socket_(std::move(socket)),
      timer_(link->owner->ioc()),
      buffer_(link->owner->limits().maxHeaderBytes),
      link_(std::move(link)),
      owner_(*link_->owner),
      peer_(std::move(peer)),
      requestStart_(Clock::now()),
      lastInput_(requestStart_) {}

Session::~Session() {
  if (link_->owner == nullptr) return;
  releaseBody();
  owner_.uncount(this);
}

const Limits& Session::limits() const { return owner_.limits(); }

void Session::start() {
  beast::error_code ec;
  // Reads happen only when input is there, and never wait.
  socket_.non_blocking(true, ec);
  if (ec) return shutdown();
#ifdef TCP_NOTSENT_LOWAT
  // Answers wait in the kernel only while the client takes them: once its window is full,
  // the next answer's write waits too, so a client that reads no answers is read no more.
  const int backlog = static_cast<int>(kAnswerBacklog);
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &backlog, sizeof backlog);
#endif
  readRequest();
}

bool Session::evictable(Clock::time_point now, Clock::duration grace) const {
  if (phase_ == Phase::Lingering || phase_ == Phase::Stalled) return true;
  if (phase_ != Phase::Header && phase_ != Phase::Body) return false;
  if (now - requestStart_ < grace) return false;
  beast::error_code ec;
  return socket_.available(ec) == 0 && !ec;
}

double Session::pace(Clock::time_point now) const {
  if (phase_ == Phase::Lingering || phase_ == Phase::Stalled) return -1;
  const double seconds = std::max(std::chrono::duration<double>(now - requestStart_).count(), 1e-3);
  // One byte more than arrived: a connection just opened is not yet slow.
  return static_cast<double>(received_ + 1) / seconds;
}

void Session::evict(std::string_view why) {
  const Phase was = phase_;
  const auto took = Clock::now() - requestStart_;
  shutdown();  // gives back its body budget while its address is still counted
  owner_.uncount(this);
  if (was == Phase::Lingering) {
    log::print("[server] closed an answered connection from {} still sending: {}", peer_, why);
  } else if (was == Phase::Stalled) {
    log::print("[server] closed a connection from {} that does not read its answers: {}", peer_, why);
  } else {
    log::print("[server] closed a connection from {} still sending its request ({} bytes in {}): {}", peer_,
               received_, gotext::formatDuration(took), why);
  }
}

void Session::setPhase(Phase p) {
  const bool was = sending();
  phase_ = p;
  if (was != sending()) owner_.sendingChanged(*this, sending());
}

bool Session::charge(std::size_t total) {
  if (total <= charged_) return true;
  if (!owner_.charge(*this, charged_, total)) return false;
  charged_ = total;
  lastStep_ = Clock::now();
  return true;
}

void Session::releaseBody() {
  owner_.release(peer_, charged_);
  charged_ = 0;
}

// ---- time-outs ----

Clock::time_point Session::deadline() const {
  switch (phase_) {
    case Phase::Header:
      return requestStart_ + std::min(limits().headerTimeout, limits().readTimeout);
    case Phase::Body:
      // A whole request within the read time-out, a body within its own, and a body that
      // stops arriving for as long as a header may take is given up.
      return std::min({requestStart_ + limits().readTimeout, headerDone_ + limits().bodyTimeout,
                       lastInput_ + limits().headerTimeout});
    case Phase::Answering:
    case Phase::Stalled:
      return requestStart_ + limits().writeTimeout;
    case Phase::Lingering:
      return requestStart_ + limits().lingerTimeout;
    case Phase::Closed:
      break;
  }
  return Clock::time_point::max();
}

// The deadline, or before it the moment an answer not yet taken makes its connection
// stalled.
Clock::time_point Session::wakeAt() const {
  if (phase_ == Phase::Answering) return std::min(deadline(), requestStart_ + limits().sendGrace);
  return deadline();
}

// Deadlines move later as input arrives, so the timer is re-armed only when the deadline
// came closer; a timer that fires early is set again for the deadline then due.
void Session::armTimer() {
  const auto d = wakeAt();
  if (armedAt_ && *armedAt_ <= d) return;
  armedAt_ = d;
  timer_.expires_at(d);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->onTimer(ec); });
}

void Session::onTimer(beast::error_code ec) {
  if (ec == asio::error::operation_aborted || phase_ == Phase::Closed) return;
  armedAt_.reset();
  const auto now = Clock::now();
  if (now < wakeAt()) return armTimer();
  if (now >= deadline()) return shutdown();
  // The client reads none of its answer: back-pressure holds (nothing more is read from
  // it), and it now counts toward its address's cap and may give way to new connections.
  setPhase(Phase::Stalled);
  owner_.settle(peer_);
  if (phase_ == Phase::Closed) return;  // it gave way
  owner_.resume();
  armTimer();
}

// ---- reading ----

void Session::readRequest() {
  releaseBody();
  parser_.emplace(limits().maxHeaderFields);
  parser_->get().body().charge = [this](std::size_t total) { return charge(total); };
  // The buffer holds at most maxHeaderBytes, which also bounds trailers and chunk lines.
  parser_->header_limit(static_cast<std::uint32_t>(limits().maxHeaderBytes));
  parser_->body_limit(limits().maxBody);
  request_ = {};
  requestStart_ = lastInput_ = Clock::now();
  received_ = buffer_.size();  // pipelined bytes already read
  setPhase(Phase::Header);
  armedAt_.reset();
  armTimer();
  owner_.resume();  // an idle connection can make room
  // A pipelined request may already be whole.
  if (buffer_.size() > 0 && !parse()) return;
  waitInput();
}

void Session::waitInput() {
  if (waiting_ || phase_ == Phase::Closed) return;
  waiting_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    self->waiting_ = false;
    self->onReadable(ec);
  });
}

void Session::onReadable(beast::error_code ec) {
  if (phase_ == Phase::Closed) return;
  if (ec) return shutdown();
  if (phase_ == Phase::Lingering) return drainPass();
  if (phase_ == Phase::Header || phase_ == Phase::Body) return readPass();
}

void Session::readPass() {
  for (std::size_t i = 0; i < kReadsPerTurn; ++i) {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    // A header, trailer or chunk line that does not fit in the buffer.
    if (room == 0) return refuse(bhttp::error::header_limit);
    beast::error_code ec;
    const std::size_t n = socket_.read_some(buffer_.prepare(std::min(room, kReadChunk)), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    // The client ended or reset the connection before its request was whole.
    if (ec) return shutdown();
    buffer_.commit(n);
    received_ += n;
    lastInput_ = Clock::now();
    if (!parse()) return;
  }
  if (continuing_) return;  // the body is read once "100 Continue" is out
  armTimer();
  owner_.settle(peer_);
  if (phase_ == Phase::Closed) return;  // it was the slowest
  waitInput();
}

bool Session::parse() {
  while (buffer_.size() > 0) {
    const bool headerWas = parser_->is_header_done();
    beast::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::need_more) return true;
    if (ec) {
      refuse(ec);
      return false;
    }
    if (!headerWas && parser_->is_header_done() && !onHeader()) return false;
    if (parser_->is_done()) {
      onRequest();
      return false;
    }
    if (used == 0) return true;
  }
  return true;
}

// The header arrived: an answer its headers decide, else on to the body.
bool Session::onHeader() {
  headerDone_ = lastInput_ = Clock::now();
  const auto& req = parser_->get();
  request_.Method = std::string(req.method_string());
  request_.Target = std::string(req.target());
  for (const auto& field : req) request_.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));

  // Framing it cannot honour ends the connection: what follows cannot be told apart.
  std::vector<std::string_view> codings;
  const auto fields = req.equal_range(bhttp::field::transfer_encoding);
  for (auto it = fields.first; it != fields.second; ++it) codings.emplace_back(it->value().data(), it->value().size());
  if (auto refused = framingRefusal(codings)) {
    answer(std::move(*refused), true);
    return false;
  }
  std::optional<Response> early;
  try {
    early = owner_.server().AnswerBeforeBody(request_);
  } catch (const std::exception& e) {
    dropped(e);
    return false;
  }
  if (early) {
    answer(std::move(*early), !parser_->is_done() || !req.keep_alive());
    return false;
  }
  parser_->eager(true);
  if (parser_->is_done()) return true;
  setPhase(Phase::Body);
  armTimer();
  // A client that waits for leave to send its body gets it at once.
  if (beast::iequals(req[bhttp::field::expect], "100-continue")) {
    continuing_ = true;
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code wec, std::size_t) {
                        self->continuing_ = false;
                        if (self->phase_ == Phase::Closed) return;
                        if (wec) return self->shutdown();
                        // The body may have come whole meanwhile, and be answered.
                        if (self->phase_ == Phase::Body) self->waitInput();
                      });
  }
  return true;
}

void Session::onRequest() {
  setPhase(Phase::Answering);
  auto& req = parser_->get();
  auto body = std::make_shared<std::string>(req.body().take());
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

void Session::refuse(const beast::error_code& ec) {
  if (parser_->get().body().refused) return answer(text(503, "server busy"), true);
  if (ec == bhttp::error::body_limit) return answer(text(413, "request body too large"), true);
  if (ec == bhttp::error::header_limit) return answer(text(431, "request header fields too large"), true);
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
    return answer(text(400, "bad request"), true);
  }
  shutdown();
}

// ---- answering ----

void Session::answer(Response r, bool close) {
  const bool head = parser_ && parser_->is_header_done() && parser_->get().method() == bhttp::verb::head;
  setPhase(Phase::Answering);
  requestStart_ = Clock::now();
  armedAt_.reset();
  armTimer();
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
  bhttp::async_write(socket_, res_, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
    self->onWrite(ec, close);
  });
}

void Session::onWrite(beast::error_code ec, bool close) {
  if (phase_ == Phase::Closed) return;
  if (ec) return shutdown();
  if (close || res_.need_eof()) {
    // Closing with unread input would reset the connection, and the client could lose
    // the answer before reading it.
    beast::error_code ignored;
    const bool unread = buffer_.size() > 0 || socket_.available(ignored) > 0;
    if (!parser_ || !parser_->is_done() || unread) return linger();
    return shutdown();
  }
  readRequest();
}

void Session::linger() {
  releaseBody();
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  setPhase(Phase::Lingering);
  requestStart_ = Clock::now();
  armedAt_.reset();
  armTimer();
  owner_.resume();
  drainPass();
}

void Session::drainPass() {
  for (std::size_t i = 0; i < kReadsPerTurn; ++i) {
    beast::error_code ec;
    socket_.read_some(asio::buffer(discard), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) return shutdown();
  }
  waitInput();
}

void Session::dropped(const std::exception& e) {
  log::print("[server] connection closed after an error: {}", e.what());
  shutdown();
}

void Session::shutdown() {
  if (phase_ == Phase::Closed) return;
  setPhase(Phase::Closed);
  releaseBody();
  beast::error_code ignored;
  timer_.cancel(ignored);
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);  // pending waits and writes end, and with them the session
  owner_.resume();
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::Listen(Server& server, const std::string& address) {
  auto hp = splitHostPort(address);
  if (!hp) return fail(hp.error());
  auto l = std::make_unique<ListenerImpl>(server);
  if (auto st = l->bind(hp->first, hp->second); !st) return fail(st.error());
  return std::unique_ptr<Listener>(std::move(l));
}

}  // namespace brisko::server
