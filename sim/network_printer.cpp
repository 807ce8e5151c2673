// SPDX-License-Identifier: Apache-2.0
#include "sim/network_printer.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <tuple>
#include <utility>
#include <variant>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/socket_base.hpp>
#include <asio/use_awaitable.hpp>

#include "port/timed_step.h"
#include "sim/sim_output.h"

namespace glyphon::sim {

using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

namespace {

using Clock = NetworkPrinter::Clock;

constexpr auto kSplitPause = milliseconds(30);
constexpr auto kReplyWriteLimit = milliseconds(1000);
constexpr auto kOnceLinger = std::chrono::seconds(5);  // after the last reply with --once
// A connection that has sent nothing for this long gives way to one that has something to say,
// and is dropped once another connection has had the printer.
constexpr auto kYieldWhenIdle = milliseconds(1000);
// How often a connection whose bytes are left unread is looked at for its client's close.
constexpr auto kLookAgain = milliseconds(50);
constexpr int kStalledReceiveBuffer = 4096;  // so a client that writes on soon blocks
// A slow printer's buffer: its client learns soon how little the printer has taken.
constexpr int kSlowReceiveBuffer = 16384;
constexpr auto kPaceStep = milliseconds(100);  // a slow printer takes its bytes in these steps
// Connections one printer holds open at once; more wait in the listen queue, and an idle one
// is dropped to make room for them.
constexpr std::size_t kMaxConnections = 64;
constexpr int kListenBacklog = 64;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kChunksPerTurn = 2;

uint32_t MsBetween(Clock::time_point since, Clock::time_point now) {
    if (now <= since) {
        return 0;
    }
    return static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(now - since).count());
}

// Bytes a client has sent that nobody has read yet.
std::size_t PendingBytes(asio::ip::tcp::socket& socket) {
    asio::socket_base::bytes_readable command(true);
    asio::error_code error;
    socket.io_control(command, error);
    return error ? 0 : command.get();
}

// The client has closed its end, or the connection has failed, whatever it left unread.
bool PeerClosed(asio::ip::tcp::socket& socket) {
#ifdef _WIN32
    // Winsock reports a closed end as POLLHUP (it has no POLLRDHUP).
    WSAPOLLFD entry{socket.native_handle(), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
#else
    pollfd entry{socket.native_handle(), POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#endif
}

// A turn reads and feeds the model without pausing, so the printers served by one thread share
// one buffer.
std::vector<uint8_t>& ReadBuffer() {
    thread_local std::vector<uint8_t> buffer(kReadChunk);
    return buffer;
}

}  // namespace

// The serving coroutine waits in one place (Wait): for the socket to become readable, or for
// nothing. What ends the wait early is `stop`: emitted by the watch coroutine once `deadline`
// has passed, or by the printer to nudge it. The watch timer is moved on lazily: while bytes
// keep coming, the deadline moves later and the timer fires at most once per quiet limit,
// instead of every wait racing a timer of its own.
struct NetworkPrinter::Connection {
    Connection(asio::ip::tcp::socket s, int n, Clock::time_point now)
        : socket(std::move(s)),
          watch(socket.get_executor()),
          nap(socket.get_executor()),
          replyWake(socket.get_executor()),
          number(n),
          lastByte(now) {}

    // Ends the serving coroutine's wait, if it is waiting.
    void Nudge() {
        if (waiting) {
            stop.emit(asio::cancellation_type::terminal);
        }
    }
    // Asks to be woken at `at` (Clock::time_point::max(): only by a nudge or the socket).
    void WakeAt(Clock::time_point at) {
        deadline = at;
        if (at < watchAt) {
            watch.cancel();  // the watch sleeps past it: it looks again
        }
    }

    asio::ip::tcp::socket socket;
    asio::steady_timer watch;      // the watch coroutine sleeps on it
    asio::steady_timer nap;        // a wait for nothing but `stop`
    asio::steady_timer replyWake;  // the delivering coroutine sleeps on it
    asio::cancellation_signal stop;
    bool waiting = false;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point watchAt = Clock::time_point::max();  // when the watch timer fires
    int number;
    Clock::time_point lastByte;  // or when it was accepted
    Bytes out;                   // reply bytes not sent yet
    Clock::time_point outDue;    // ... and when they may go
    bool delivering = false;     // a coroutine sends `out`
    bool hasInput = false;       // waiting for the printer with bytes unread
    bool closed = false;
};

NetworkPrinter::NetworkPrinter(const asio::any_io_executor& executor, const SimOptions& options,
                               int port)
    : executor_(executor),
      options_(options),
      printer_(options.printer),
      port_(port),
      acceptor_(executor),
      acceptWake_(executor),
      lingerWake_(executor),
      idleLimit_(milliseconds(int64_t{options.idleLimitSeconds} * 1000)) {
    store_.Place(options.storeDir, "");
    printer_.SetSink(&store_);
}

NetworkPrinter::~NetworkPrinter() {
    Shutdown();
}

void NetworkPrinter::Name(std::string prefix, std::string storeDir) {
    prefix_ = std::move(prefix);
    store_.Place(std::move(storeDir), prefix_);
}

bool NetworkPrinter::Listen() {
    asio::error_code error;
    acceptor_.open(asio::ip::tcp::v4(), error);
    if (error) {
        std::cerr << "glyphon-printer-sim: socket: " << error.message() << '\n';
        return false;
    }
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (options_.printer.stopReadingAfter >= 0) {
        // Accepted sockets inherit it: a client then meets a full window soon after the
        // simulator stops reading, and not only after megabytes.
        acceptor_.set_option(asio::socket_base::receive_buffer_size(kStalledReceiveBuffer), error);
    } else if (options_.readRate > 0) {
        acceptor_.set_option(asio::socket_base::receive_buffer_size(kSlowReceiveBuffer), error);
    }
    // Never any other interface than loopback.
    const asio::ip::tcp::endpoint where(asio::ip::address_v4::loopback(),
                                        static_cast<uint16_t>(port_));
    acceptor_.bind(where, error);
    if (!error) {
        acceptor_.listen(kListenBacklog, error);
    }
    if (error) {
        std::cerr << "glyphon-printer-sim: cannot listen on 127.0.0.1:" << port_ << ": "
                  << error.message() << '\n';
        return false;
    }
    acceptor_.non_blocking(true, error);
    port_ = acceptor_.local_endpoint(error).port();
    Log("glyphon-printer-sim listening on 127.0.0.1:" + std::to_string(port_));
    return true;
}

void NetworkPrinter::Start(std::function<void()> finished) {
    finished_ = std::move(finished);
    Spawn(AcceptClients());
}

void NetworkPrinter::Shutdown() {
    stopped_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptWake_.cancel();
    lingerWake_.cancel();
    for (const ConnectionPtr& c : connections_) {
        c->closed = true;
        c->socket.close(ignored);
        c->Nudge();
        c->watch.cancel();
        c->replyWake.cancel();
    }
    connections_.clear();
}

void NetworkPrinter::Event(const std::string& line) const {
    Log(prefix_ + line);
}

void NetworkPrinter::Spawn(asio::awaitable<void> work) {
    asio::co_spawn(executor_, std::move(work), [](const std::exception_ptr& error) {
        if (error) {
            std::rethrow_exception(error);  // a fault of the simulator itself: end it loudly
        }
    });
}

asio::awaitable<void> NetworkPrinter::AcceptClients() {
    while (!stopped_ && !(options_.once && cycleEnded_)) {
        const auto now = Clock::now();
        if (connections_.size() >= kMaxConnections && LongestIdle(now) == nullptr) {
            // Full: new clients wait in the listen queue until a connection goes or turns idle.
            co_await Sleep(acceptWake_, NextIdleAt(now));
            continue;
        }
#ifdef _WIN32
        // Asio waits for a Windows stream socket to turn readable with a read of no bytes,
        // which a listening socket never completes: the first client is accepted instead.
        asio::ip::tcp::socket first(executor_);
        asio::ip::tcp::endpoint peer;
        const auto [error] = co_await acceptor_.async_accept(first, peer, kUseTuple);
#else
        const auto [error] = co_await acceptor_.async_wait(asio::socket_base::wait_read, kUseTuple);
#endif
        // What the connections already have ready goes first: a client that closes one
        // connection and opens the next means them in that order.
        co_await asio::post(executor_, asio::use_awaitable);
        if (error || stopped_ || (options_.once && cycleEnded_)) {
            co_return;  // with --once, no new client once the cycle has ended
        }
#ifdef _WIN32
        Adopt(std::move(first), peer, Clock::now());
#endif
        if (!AcceptWaiting(Clock::now())) {
            // Out of descriptors, say: try again a little later rather than at once.
            co_await Sleep(acceptWake_, Clock::now() + kLookAgain);
        }
    }
}

bool NetworkPrinter::AcceptWaiting(Clock::time_point now) {
    while (true) {
        if (connections_.size() >= kMaxConnections) {
            Connection* idle = LongestIdle(now);
            if (idle == nullptr) {
                return true;
            }
            Close(idle->number, "dropped for a new client");
        }
        asio::ip::tcp::socket socket(executor_);
        asio::ip::tcp::endpoint peer;
        asio::error_code error;
        acceptor_.accept(socket, peer, error);
        if (error) {
            return error == asio::error::would_block || error == asio::error::try_again;
        }
        Adopt(std::move(socket), peer, now);
    }
}

void NetworkPrinter::Adopt(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer,
                           Clock::time_point now) {
    asio::error_code error;
    socket.non_blocking(true, error);
    auto c = std::make_shared<Connection>(std::move(socket), ++count_, now);
    connections_.push_back(c);
    Event("connection " + std::to_string(count_) + " opened from " + peer.address().to_string() +
          ":" + std::to_string(peer.port()));
    Spawn(Watch(c));
    Spawn(Serve(std::move(c)));
}

asio::awaitable<void> NetworkPrinter::Serve(ConnectionPtr c) {
    while (!c->closed && !stopped_) {
        if (active_ == c->number) {
            co_await TakeTurn(c);
        } else {
            co_await AwaitTurn(c);
        }
    }
}

asio::awaitable<void> NetworkPrinter::TakeTurn(const ConnectionPtr& c) {
    if (printer_.ReadAllowance() == 0) {
        // The printer has stopped reading: the connection stays open, unread, until its client
        // goes or another client takes the printer.
        co_await Wait(*c, false, Clock::now() + kLookAgain);
        if (!c->closed && active_ == c->number && PeerClosed(c->socket)) {
            Close(c->number, "closed by the client");
        }
        TryHandOver(Clock::now());
        co_return;
    }
    if (PaceAllowance(Clock::now()) == 0) {
        // A slow printer: nothing more until the next step of its pace.
        co_await Wait(*c, false, paceStepEnd_);
        TryHandOver(Clock::now());
        co_return;
    }
    const Woke woke = co_await Wait(*c, true, QuietDeadline(*c, Clock::now()));
    if (c->closed || active_ != c->number) {
        co_return;
    }
    const auto now = Clock::now();
    if (woke == Woke::Readable) {
        ReadChunks(c, now);
    } else {
        OnQuiet(c, now);
    }
    ReviewWaiting(now);
    TryHandOver(now);
}

asio::awaitable<void> NetworkPrinter::AwaitTurn(const ConnectionPtr& c) {
    const auto now = Clock::now();
    if (DropIfDue(*c, now)) {
        co_return;
    }
    if (!c->hasInput) {
        const Woke woke = co_await Wait(*c, true, IdleDeadline(*c, now));
        if (c->closed || active_ == c->number || woke != Woke::Readable) {
            co_return;
        }
        if (PendingBytes(c->socket) > 0) {
            c->hasInput = true;
            TryHandOver(Clock::now());
        } else if (PeerClosed(c->socket)) {
            Close(c->number, "closed by the client");
        }
        co_return;
    }
    // It has something to say: it takes the printer as soon as it may, here or at the end of a
    // turn of the connection served (which also wakes once that one has been quiet for a
    // second). Its bytes stay unread meanwhile, so its client's close is looked for now and then.
    TryHandOver(now);
    if (c->closed || active_ == c->number) {
        co_return;
    }
    if (PeerClosed(c->socket)) {
        Close(c->number, "closed by the client");
        co_return;
    }
    co_await Wait(*c, false, std::min(now + kLookAgain, IdleDeadline(*c, now)));
}

asio::awaitable<void> NetworkPrinter::Deliver(ConnectionPtr c) {
    c->delivering = true;
    while (!c->closed && !c->out.empty()) {
        if (Clock::now() < c->outDue) {
            co_await Sleep(c->replyWake, c->outDue);  // the second half of a split reply
            continue;
        }
        SendNow(*c, Clock::now());
        if (c->closed || c->out.empty()) {
            break;
        }
        // The socket takes nothing more for now: wait for room, up to the limit counted from
        // the last progress, after which SendNow gives the reply up.
        c->replyWake.expires_at(c->outDue + kReplyWriteLimit);
        const auto end = co_await (c->socket.async_wait(asio::socket_base::wait_write, kUseTuple) ||
                                   c->replyWake.async_wait(kUseTuple));
        static_cast<void>(end);
    }
    c->delivering = false;
}

asio::awaitable<void> NetworkPrinter::FinishAfterCycle() {
    const auto endedAt = Clock::now();
    // The connection of the final status query is served until its client closes it, for a
    // while at most.
    while (!connections_.empty() && !stopped_) {
        if (Clock::now() - endedAt > kOnceLinger) {
            while (!connections_.empty()) {
                Close(connections_.front()->number, "closed after the download");
            }
            break;
        }
        co_await Sleep(lingerWake_, endedAt + kOnceLinger + milliseconds(1));
    }
    if (!stopped_ && finished_) {
        finished_();
    }
}

asio::awaitable<NetworkPrinter::Woke> NetworkPrinter::Wait(Connection& c, bool readable,
                                                           Clock::time_point deadline) {
    c.WakeAt(deadline);
    c.waiting = true;
    std::tuple<asio::error_code> end;
    if (readable) {
        // Readiness, not a read: when the wait is ended early, no byte has been taken.
        end = co_await c.socket.async_wait(asio::socket_base::wait_read,
                                           asio::bind_cancellation_slot(c.stop.slot(), kUseTuple));
    } else {
        c.nap.expires_at(Clock::time_point::max());
        end = co_await c.nap.async_wait(asio::bind_cancellation_slot(c.stop.slot(), kUseTuple));
    }
    c.waiting = false;
    co_return readable && !std::get<0>(end) ? Woke::Readable : Woke::Time;
}

asio::awaitable<void> NetworkPrinter::Watch(ConnectionPtr c) {
    while (!c->closed) {
        c->watchAt = c->deadline;
        c->watch.expires_at(c->watchAt);
        const auto [error] = co_await c->watch.async_wait(kUseTuple);
        static_cast<void>(error);  // a cancel: the deadline moved earlier, or the connection went
        c->watchAt = Clock::time_point::max();
        if (!c->closed && Clock::now() >= c->deadline) {
            c->deadline = Clock::time_point::max();
            c->Nudge();
        }
    }
}

asio::awaitable<void> NetworkPrinter::Sleep(asio::steady_timer& timer, Clock::time_point deadline) {
    timer.expires_at(deadline);
    // A cancel is a nudge: either way the caller looks at the state again.
    const auto [error] = co_await timer.async_wait(kUseTuple);
    static_cast<void>(error);
}

void NetworkPrinter::ReadChunks(const ConnectionPtr& c, Clock::time_point now) {
    std::vector<uint8_t>& buffer = ReadBuffer();
    // A few chunks a turn at most: the printers of a thread that take data must never keep
    // another printer's command waiting long.
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        const std::size_t wanted =
            std::min({buffer.size(), printer_.ReadAllowance(), PaceAllowance(now)});
        if (wanted == 0) {
            return;
        }
        asio::error_code error;
        const std::size_t n = c->socket.read_some(asio::buffer(buffer.data(), wanted), error);
        if (n > 0) {
            if (options_.readRate > 0 && printer_.InData()) {
                paceLeft_ -= std::min(paceLeft_, n);
            }
            c->lastByte = now;
            servedAt_ = now;
            SimActions actions;
            printer_.Feed(buffer.data(), n, actions);
            if (!Perform(c, actions, now)) {
                Close(c->number, "closed by the printer");
                return;
            }
            if (n < wanted) {
                return;
            }
            continue;
        }
        if (error == asio::error::would_block || error == asio::error::try_again ||
            error == asio::error::interrupted) {
            return;
        }
        Close(c->number, error == asio::error::eof ? std::string("closed by the client")
                                                   : "ended: " + error.message());
        return;
    }
}

std::size_t NetworkPrinter::PaceAllowance(Clock::time_point now) {
    if (options_.readRate <= 0 || !printer_.InData()) {
        return SIZE_MAX;
    }
    if (now >= paceStepEnd_) {
        paceStepEnd_ = now + kPaceStep;
        paceLeft_ = static_cast<std::size_t>(
            std::max<int64_t>(1, options_.readRate * kPaceStep.count() / 1000));
    }
    return paceLeft_;
}

void NetworkPrinter::OnQuiet(const ConnectionPtr& c, Clock::time_point now) {
    SimActions actions;
    printer_.Quiet(MsBetween(c->lastByte, now), actions);
    if (!Perform(c, actions, now)) {
        Close(c->number, "closed by the printer");
        return;
    }
    // While the printer has stopped reading, the connection stays open as that behaviour
    // promises; otherwise the idle limit ends it.
    if (printer_.ReadAllowance() > 0 && now - c->lastByte >= idleLimit_) {
        Close(c->number, IdleText());
    }
}

// The next moment at which quiet means something to the model (a data end, a dropped half
// command, a note of the pause), to the printer (another client may have it) or to the
// connection (the idle limit). While data streams in, the end codes are seldom in place, so
// the connection is woken about once a second rather than every 200 ms.
Clock::time_point NetworkPrinter::QuietDeadline(const Connection& c, Clock::time_point now) const {
    const auto quiet = now - c.lastByte;
    const milliseconds dataEnd(printer_.DataMayEndOnQuiet() ? SimPrinter::kDataQuietMs
                                                            : SimPrinter::kCommandQuietMs);
    for (const milliseconds limit :
         {dataEnd, milliseconds(SimPrinter::kCommandQuietMs), idleLimit_}) {
        if (quiet < limit) {
            return c.lastByte + limit;
        }
    }
    return now;
}

NetworkPrinter::Connection* NetworkPrinter::Find(int number) const {
    for (const ConnectionPtr& c : connections_) {
        if (c->number == number) {
            return c.get();
        }
    }
    return nullptr;
}

// The printer may turn to another connection: it serves none, its connection is between
// commands, has gone quiet for a while, or is no longer read.
bool NetworkPrinter::CanYield(Clock::time_point now) const {
    const Connection* active = Active();
    return active == nullptr || printer_.BetweenCommands() || printer_.ReadAllowance() == 0 ||
           now - active->lastByte >= kYieldWhenIdle;
}

// Hands the printer to the first connection, in the order they came, that waits with something
// to say, once the printer may turn and the connection it serves has nothing more to read.
void NetworkPrinter::TryHandOver(Clock::time_point now) {
    if (!CanYield(now)) {
        return;
    }
    const auto next =
        std::find_if(connections_.begin(), connections_.end(), [this](const ConnectionPtr& c) {
            return c->number != active_ && c->hasInput && !c->closed;
        });
    if (next == connections_.end()) {
        return;
    }
    Connection* active = Active();
    if (active != nullptr && printer_.ReadAllowance() > 0 && PendingBytes(active->socket) > 0) {
        return;  // what it has sent is read first
    }
    const ConnectionPtr chosen = *next;  // the list changes if the one served is dropped
    GiveTo(chosen, now);
}

// Hands the printer to `next`. The connection it served keeps waiting when it was between
// commands and spoke lately; one in the middle of something, stalled or long quiet is
// dropped, since what it had begun is lost anyway.
void NetworkPrinter::GiveTo(const ConnectionPtr& next, Clock::time_point now) {
    const auto current =
        std::find_if(connections_.begin(), connections_.end(),
                     [this](const ConnectionPtr& c) { return c->number == active_; });
    if (current != connections_.end()) {
        const ConnectionPtr previous = *current;
        // What its quiet has brought (a data end, a note of the pause) comes first.
        SimActions actions;
        printer_.Quiet(MsBetween(previous->lastByte, now), actions);
        const bool open = Perform(previous, actions, now);
        const bool keep =
            open && printer_.BetweenCommands() && now - previous->lastByte < kYieldWhenIdle;
        if (!keep) {
            Close(previous->number, open ? "dropped for a new client" : "closed by the printer");
        } else {
            printer_.ConnectionClosed(actions);
            Perform(nullptr, actions, now);
            previous->Nudge();
        }
    }
    active_ = next->number;
    next->hasInput = false;
    printer_.ConnectionOpened();
    next->Nudge();
}

// For a connection the printer does not serve: its idle limit, or it has been quiet for a
// second with nothing to say while another client had the printer. True when it was closed.
bool NetworkPrinter::DropIfDue(Connection& c, Clock::time_point now) {
    const auto idle = now - c.lastByte;
    if (idle >= idleLimit_) {
        Close(c.number, IdleText());
        return true;
    }
    if (servedAt_ > c.lastByte && idle >= kYieldWhenIdle && PendingBytes(c.socket) == 0) {
        Close(c.number, "dropped for a new client");
        return true;
    }
    return false;
}

void NetworkPrinter::ReviewWaiting(Clock::time_point now) {
    for (std::size_t i = 0; i < connections_.size();) {
        if (connections_[i]->number != active_ && DropIfDue(*connections_[i], now)) {
            continue;  // closed: the next one has moved to this place
        }
        ++i;
    }
}

Clock::time_point NetworkPrinter::IdleDeadline(const Connection& c, Clock::time_point now) const {
    const auto limit = c.lastByte + idleLimit_;
    const auto quiet = c.lastByte + kYieldWhenIdle;
    return now < quiet ? std::min(quiet, limit) : limit;
}

// The connection not being served that has been quiet longest, if one has been quiet for
// kYieldWhenIdle; none otherwise.
NetworkPrinter::Connection* NetworkPrinter::LongestIdle(Clock::time_point now) const {
    Connection* longest = nullptr;
    for (const ConnectionPtr& c : connections_) {
        if (c->number != active_ && now - c->lastByte >= kYieldWhenIdle &&
            (longest == nullptr || c->lastByte < longest->lastByte)) {
            longest = c.get();
        }
    }
    return longest;
}

// When the first connection not being served turns idle (none: never).
Clock::time_point NetworkPrinter::NextIdleAt(Clock::time_point now) const {
    auto next = Clock::time_point::max();
    for (const ConnectionPtr& c : connections_) {
        if (c->number != active_) {
            next = std::min(next, std::max(now, c->lastByte + kYieldWhenIdle));
        }
    }
    return next;
}

std::string NetworkPrinter::IdleText() const {
    return "dropped after " + std::to_string(options_.idleLimitSeconds) + " s idle";
}

void NetworkPrinter::Close(int number, const std::string& why) {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [number](const ConnectionPtr& c) { return c->number == number; });
    if (it == connections_.end()) {
        return;
    }
    const ConnectionPtr c = *it;  // alive until its coroutines see that it is closed
    if (!c->out.empty()) {
        Event("reply not delivered");
    }
    c->closed = true;
    asio::error_code ignored;
    c->socket.close(ignored);
    c->Nudge();
    c->watch.cancel();
    c->replyWake.cancel();
    connections_.erase(it);
    if (number == active_) {
        active_ = 0;
        SimActions actions;
        printer_.ConnectionClosed(actions);
        Perform(nullptr, actions, Clock::now());
    }
    Event("connection " + std::to_string(number) + " " + why);
    Changed();
}

// A connection has gone: a full printer has room, the printer may be free for one that waits,
// and --once may be done.
void NetworkPrinter::Changed() {
    acceptWake_.cancel();
    lingerWake_.cancel();
    for (const ConnectionPtr& c : connections_) {
        if (c->hasInput && c->number != active_) {
            c->Nudge();
        }
    }
}

bool NetworkPrinter::Perform(const ConnectionPtr& c, SimActions& actions, Clock::time_point now) {
    bool keepOpen = true;
    for (SimAction& action : actions) {
        switch (action.kind) {
            case SimAction::Kind::Log:
                Event(action.text);
                break;
            case SimAction::Kind::Reply:
                if (c != nullptr && keepOpen) {
                    SendReply(c, action.status, action.type, now);
                }
                break;
            case SimAction::Kind::SavePayload:
                break;  // never: the store takes the data as it arrives
            case SimAction::Kind::CloseConnection:
                keepOpen = false;
                break;
            case SimAction::Kind::StopReading:
                break;
            case SimAction::Kind::CycleEnded:
                if (!cycleEnded_ && options_.once) {
                    Spawn(FinishAfterCycle());
                }
                cycleEnded_ = true;
                break;
        }
    }
    actions.clear();
    return keepOpen;
}

void NetworkPrinter::SendReply(const ConnectionPtr& c, int32_t status, char type,
                               Clock::time_point now) {
    const Bytes reply = ReplyBytes(options_, status, type);
    if (!c->out.empty()) {
        c->out.insert(c->out.end(), reply.begin(), reply.end());  // after what waits
        return;
    }
    std::size_t nowPart = reply.size();
    if (options_.splitReplies) {
        nowPart = reply.size() / 2;  // the rest 30 ms later
    }
    c->out.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(nowPart));
    c->outDue = now;
    SendNow(*c, now);
    if (nowPart < reply.size()) {
        c->out.insert(c->out.end(), reply.begin() + static_cast<std::ptrdiff_t>(nowPart),
                      reply.end());
        if (c->out.size() == reply.size() - nowPart) {
            c->outDue = now + kSplitPause;
        }
    }
    if (!c->out.empty() && !c->delivering) {
        Spawn(Deliver(c));
    }
}

// Sends what may go now without waiting; what the socket does not take waits for room, up to
// kReplyWriteLimit after the last progress, and is given up then.
void NetworkPrinter::SendNow(Connection& c, Clock::time_point now) {
    while (!c.out.empty()) {
        asio::error_code error;
        const std::size_t n = c.socket.send(asio::buffer(c.out), 0, error);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(n));
            c.outDue = now;
            continue;
        }
        if (error == asio::error::interrupted) {
            continue;
        }
        if ((error == asio::error::would_block || error == asio::error::try_again) &&
            now - c.outDue < kReplyWriteLimit) {
            return;
        }
        c.out.clear();
        Event("reply not delivered");
        return;
    }
}

}  // namespace glyphon::sim
