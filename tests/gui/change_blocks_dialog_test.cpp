// SPDX-License-Identifier: Apache-2.0
// The Change Blocks dialog with a scripted operator: the Kanji eject list and the two-area and
// four-area layouts, the remainder kept up to date, the choices handed to the allocation
// command (the texts and frames themselves are tabled with the protocol), the question before
// it and OPEN ERROR and HARD ERROR after it, a window that keeps working while a connection is
// set up, and the command's bytes at the printer simulator and a bare listener over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "app/history.h"
#include "gui/gui_test_support.h"
#include "platform/session_clock.h"
#include "port/timed_step.h"
#include "protocol/change_blocks_dlg.h"
#include "support/block_models.h"
#include "support/fake_port.h"
#include "support/loopback.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/virtual_time.h"

namespace glyphon::test {
namespace {

// No test may reach a real printer: the endpoint is a loopback address.
inline constexpr const char* kLoopbackEndpoint = "127.0.0.1,9";

const Bytes kTwoAreasSix{0x7B, 0x58, 0x46, 0x3B, 0x30, 0x36, 0x7C, 0x7D};  // "{XF;06|}"

std::string TextOf(const Bytes& frame) {
    return frame.size() < 3 ? std::string() : std::string(frame.begin() + 1, frame.end() - 2);
}

class ChangeBlocksTest : public ::testing::Test {
  protected:
    ChangeBlocksTest() {
        settings = StartSettings(dir.Write("Glyphon.ini", kBlockModels));
        settings.networkEndpoint = kLoopbackEndpoint;
        settings.deviceName = "LAN";
    }
    ~ChangeBlocksTest() override { dialog.reset(); }

    // Sends on the test's virtual time through `drivers` (the fake ports when none); a send
    // still running when its dialog goes moves time on until it has ended.
    SessionEnvironment VirtualEnvironment(PortDriverFactory* drivers = nullptr) {
        return {&time->Context(), drivers != nullptr ? drivers : &*ports, kPortOpenLimitMs,
                [this] { time->Advance(1); }};
    }
    // Sends through the system's drivers on the program's event loop, in real time: the fake
    // ports and virtual time go first (the session clock is the steady clock again).
    SessionEnvironment RealTimeEnvironment() {
        dialog.reset();
        ports.reset();
        time.reset();
        return {};
    }

    CChangeBlocksDlg& OpenDialog(const std::string& model) {
        return OpenDialog(model, VirtualEnvironment());
    }
    CChangeBlocksDlg& OpenDialog(const std::string& model, SessionEnvironment environment) {
        dialog.reset();
        settings.printerModel = model;
        dialog = std::make_unique<CChangeBlocksDlg>(settings, op, environment);
        dialog->Create();
        ShowActive(*dialog);
        return *dialog;
    }

    std::vector<std::string> Items(int id) const {
        std::vector<std::string> items;
        const auto* list = QtControlAs<QComboBox>(*dialog, id);
        for (int i = 0; i < list->count(); ++i) {
            items.push_back(list->itemText(i).toStdString());
        }
        return items;
    }
    bool Shown(int id) const { return dialog->IsControlShown(id); }
    std::string Text(int id) const { return dialog->ControlText(id); }

    // Allocate... answered with `answer`, and the send waited for (on virtual time while the
    // test has it).
    void Allocate(MessageAnswer answer = MessageAnswer::Ok) {
        op.Answer({answer});
        Click(QtControl(*dialog, kIdAllocate));
        ASSERT_TRUE(WaitUntil([this] { return !dialog->IsSending(); }));
    }

    bool WaitUntil(const std::function<bool()>& done) {
        return time ? PumpUntil(*time, done) : PumpUntil(done, 20000);
    }

    std::vector<std::string> SentTexts() const {
        std::vector<std::string> texts;
        for (const PortEvent& event : ports->Events()) {
            if (event.type == PortEvent::Type::Write) {
                texts.push_back(TextOf(event.bytes));
            }
        }
        return texts;
    }

    void ExpectReady() {
        EXPECT_FALSE(dialog->IsSending());
        EXPECT_FALSE(dialog->IsEnded());
        EXPECT_TRUE(dialog->IsControlEnabled(kIdAllocate));
        EXPECT_TRUE(dialog->IsControlEnabled(kIdCancel));
        for (int id : kChoiceLists) {
            EXPECT_TRUE(dialog->IsControlEnabled(id)) << id;
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    // Every list whose choice goes into the command.
    static constexpr int kChoiceLists[] = {kIdKanjiEject, kIdTrueTypeBlocks, kIdExternalBlocks,
                                           kIdBasicFileBlocks};

    // While a send runs, no list can be changed and each still shows `shown`, in the order of
    // kChoiceLists.
    void ExpectChoicesLocked(const std::vector<std::string>& shown) {
        ASSERT_TRUE(dialog->IsSending());
        std::vector<std::string> texts;
        for (int id : kChoiceLists) {
            EXPECT_FALSE(dialog->IsControlEnabled(id)) << id;
            EXPECT_FALSE(ChooseItem(*dialog, id, "1")) << id;
            texts.push_back(Text(id));
        }
        EXPECT_EQ(texts, shown);
    }

    TempDir dir;
    AppSettings settings;
    std::optional<VirtualTime> time{std::in_place};
    std::optional<FakePorts> ports{std::in_place, *time};
    ScriptedOperator op;
    std::unique_ptr<CChangeBlocksDlg> dialog;
};

// The list holds the model's Kanji eject items and shows only when there is more than "None".
TEST_F(ChangeBlocksTest, KanjiEjectListShowsOnlyARealChoice) {
    struct Case {
        const char* model;
        std::vector<std::string> items;
        bool shown;
    };
    const Case cases[] = {
        {"Bare", {"None"}, false},  // "KE" missing
        {"KE1", {"None", "Kanji2"}, true},
        {"Odd", {}, false},  // a negative "KE": no items, and the keys of index 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        OpenDialog(c.model);
        EXPECT_EQ(Text(kIdModelName), c.model);
        EXPECT_EQ(Items(kIdKanjiEject), c.items);
        EXPECT_EQ(Shown(kIdKanjiEject), c.shown);
        EXPECT_EQ(Shown(kIdKanjiEjectLabel), c.shown);
        EXPECT_EQ(dialog->SelectedItem(kIdKanjiEject), c.items.empty() ? -1 : 0);
    }
}

TEST_F(ChangeBlocksTest, TwoAreasSendTheTrueTypeCountAlone) {
    settings.frameCodes = FrameCodes{2, 3, 4};  // the frame is built with the settings' codes
    CChangeBlocksDlg& blocks = OpenDialog("Two");
    EXPECT_EQ(blocks.fourAreas, 0);
    EXPECT_EQ(blocks.totalBlocks, 24);
    EXPECT_EQ(Items(kIdTrueTypeBlocks).size(), 11u);
    EXPECT_FALSE(Shown(kIdExternalBlocks));
    EXPECT_TRUE(Shown(kIdExternalBlocksField));
    EXPECT_EQ(QtControl(blocks, kIdExternalBlocksField)->pos(),
              QtControl(blocks, kIdExternalBlocks)->pos());
    for (int id : {kIdBasicFileLabel, kIdBasicFileBlocks, kIdPcSaveLabel, kIdPcSaveBlocks}) {
        EXPECT_FALSE(Shown(id)) << id;
    }
    EXPECT_EQ(Text(kIdExternalBlocksField), "24");
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "6"));
    EXPECT_EQ(Text(kIdExternalBlocksField), "18");

    Allocate();
    ASSERT_EQ(op.messages.size(), 1u);  // the question, and nothing after a good send
    EXPECT_EQ(op.messages[0].text, kConfirmAllocateText);
    EXPECT_EQ(op.messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(op.messages[0].buttons, MessageButtons::OkCancel);
    EXPECT_EQ(op.messages[0].owner, dialog.get());
    const std::vector<PortEvent> events = ports->Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, PortEvent::Type::Open);
    EXPECT_EQ(events[0].kind, PortKind::Network);
    EXPECT_EQ(events[0].settings, kLoopbackEndpoint);
    EXPECT_EQ(events[1].bytes, (Bytes{0x02, 0x58, 0x46, 0x3B, 0x30, 0x36, 0x03, 0x04}));
    EXPECT_EQ(events[1].timeoutMs, 1000);
    EXPECT_EQ(events[2].type, PortEvent::Type::Close);
    ExpectReady();

    // The dialog stays open for another allocation; a cancelled question sends nothing.
    Allocate(MessageAnswer::Cancel);
    EXPECT_EQ(ports->Count(PortEvent::Type::Write), 1);
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "10"));
    EXPECT_EQ(Text(kIdExternalBlocksField), "14");
    Allocate();
    EXPECT_EQ(SentTexts(), (std::vector<std::string>{"XF;06", "XF;10"}));
    EXPECT_EQ(op.messages.size(), 3u);
    ExpectReady();
}

// Each list's change updates the remainder; a Kanji eject change reads the limits of its index
// and lays out four areas or two; the command takes the index and all three counts.
TEST_F(ChangeBlocksTest, FourAreasFollowTheKanjiEjectChoiceAndSendAllThreeCounts) {
    CChangeBlocksDlg& blocks = OpenDialog("KE2");
    EXPECT_EQ(blocks.fourAreas, 1);
    EXPECT_EQ(blocks.totalBlocks, 40);
    for (int id : {kIdTrueTypeBlocks, kIdExternalBlocks, kIdBasicFileBlocks}) {
        EXPECT_TRUE(Shown(id)) << id;
        EXPECT_EQ(blocks.SelectedItem(id), 0) << id;
        EXPECT_EQ(Items(id).front(), "0") << id;
    }
    EXPECT_EQ(Items(kIdTrueTypeBlocks).back(), "30");
    EXPECT_EQ(Items(kIdExternalBlocks).size(), 21u);
    EXPECT_EQ(Items(kIdBasicFileBlocks).size(), 16u);
    EXPECT_FALSE(Shown(kIdExternalBlocksField));
    for (int id : {kIdBasicFileLabel, kIdPcSaveLabel, kIdPcSaveBlocks}) {
        EXPECT_TRUE(Shown(id)) << id;
    }
    EXPECT_EQ(Text(kIdPcSaveBlocks), "40");
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "10"));
    EXPECT_EQ(Text(kIdPcSaveBlocks), "30");
    ASSERT_TRUE(ChooseItem(blocks, kIdExternalBlocks, "20"));
    EXPECT_EQ(Text(kIdPcSaveBlocks), "10");
    ASSERT_TRUE(ChooseItem(blocks, kIdBasicFileBlocks, "15"));
    EXPECT_EQ(Text(kIdPcSaveBlocks), "-5");

    // Kanji2 takes the keys of index 1; every list starts again at 0.
    ASSERT_TRUE(ChooseItem(blocks, kIdKanjiEject, "Kanji2"));
    EXPECT_EQ(blocks.totalBlocks, 50);
    EXPECT_EQ(Items(kIdTrueTypeBlocks).size(), 36u);
    EXPECT_EQ(Items(kIdExternalBlocks).size(), 26u);
    EXPECT_EQ(Items(kIdBasicFileBlocks).size(), 17u);
    EXPECT_EQ(Text(kIdPcSaveBlocks), "50");
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "3"));
    ASSERT_TRUE(ChooseItem(blocks, kIdExternalBlocks, "25"));
    ASSERT_TRUE(ChooseItem(blocks, kIdBasicFileBlocks, "16"));
    EXPECT_EQ(Text(kIdPcSaveBlocks), "6");
    Allocate();
    EXPECT_EQ(SentTexts(), std::vector<std::string>{"XF2;03,25,16"});

    // Kanji1+2 here has two areas: the layout changes.
    ASSERT_TRUE(ChooseItem(blocks, kIdKanjiEject, "Kanji1+2"));
    EXPECT_EQ(blocks.fourAreas, 0);
    EXPECT_FALSE(Shown(kIdExternalBlocks));
    EXPECT_TRUE(Shown(kIdExternalBlocksField));
    EXPECT_FALSE(Shown(kIdPcSaveBlocks));
    EXPECT_EQ(Text(kIdExternalBlocksField), "24");
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "7"));
    EXPECT_EQ(Text(kIdExternalBlocksField), "17");
    // And back to four areas with Kanji2.
    ASSERT_TRUE(ChooseItem(blocks, kIdKanjiEject, "Kanji2"));
    EXPECT_TRUE(Shown(kIdExternalBlocks));
    EXPECT_FALSE(Shown(kIdExternalBlocksField));
    EXPECT_TRUE(Shown(kIdPcSaveBlocks));
}

// Lists whose maximum is below 0 stay empty and count as 0 blocks, a negative "KE" reads the
// keys of index 0, and a huge maximum is cut to what a list can hold.
TEST_F(ChangeBlocksTest, EmptyListsCountAsZeroAndHugeListsAreCut) {
    OpenDialog("Odd");
    EXPECT_TRUE(Items(kIdTrueTypeBlocks).empty());
    EXPECT_TRUE(Items(kIdExternalBlocks).empty());
    EXPECT_EQ(Items(kIdBasicFileBlocks).size(), static_cast<std::size_t>(kMostBlocksListed) + 1);
    EXPECT_EQ(Text(kIdPcSaveBlocks), "5");
    ASSERT_TRUE(ChooseItem(*dialog, kIdBasicFileBlocks, "9"));
    EXPECT_EQ(Text(kIdPcSaveBlocks), "-4");
    Allocate();
    EXPECT_EQ(SentTexts(), std::vector<std::string>{"XF;00,00,09"});
}

TEST_F(ChangeBlocksTest, OpenAndWriteFailuresShowTheirErrorAndTheDialogStays) {
    struct Case {
        const char* device;
        PortKind kind;
        bool openFails;
        const char* settingsText;
        const char* message;
        std::string details;  // why the open or the write failed, in words
    };
    const Case cases[] = {
        {"LAN", PortKind::Network, true, kLoopbackEndpoint, "OPEN ERROR",
         std::string("connection refused by ") + kLoopbackEndpoint},
        {"USB", PortKind::Usb, false, "ZEF", "HARD ERROR",
         "the command could not be sent: the connection was reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        op.messages.clear();
        settings.deviceName = c.device;
        if (c.openFails) {
            ports->Printer(c.kind).openResults = {false};
        } else {
            ports->Printer(c.kind).FailWrite(SentFrame::Other);
        }
        CChangeBlocksDlg& blocks = OpenDialog("Two");
        Allocate();
        ASSERT_EQ(op.messages.size(), 2u);
        EXPECT_EQ(op.messages[1].text, c.message);
        EXPECT_EQ(op.messages[1].icon, MessageIcon::Error);
        EXPECT_EQ(op.messages[1].details, c.details);
        EXPECT_EQ(op.messages[1].owner, &blocks);
        const std::vector<PortEvent> events = ports->Events();
        const auto open = std::find_if(events.rbegin(), events.rend(), [](const PortEvent& e) {
            return e.type == PortEvent::Type::Open;
        });
        ASSERT_NE(open, events.rend());
        EXPECT_EQ(open->kind, c.kind);
        EXPECT_EQ(open->settings, c.settingsText);
        ExpectReady();
    }
    EXPECT_EQ(ports->LiveDrivers(), 0);  // every port that opened was closed
}

// A port whose open waits, as a connection being set up does, until the test lets it go or the
// owner cancels it. It runs on the test's virtual time, so the test alone moves it on.
class SlowPorts final : public PortDriverFactory {
  public:
    class Driver final : public PortDriver {
      public:
        explicit Driver(SlowPorts& ports) : ports_(ports) {}
        asio::awaitable<bool> Open(PortSession& port) override {
            ports_.deviceName = port.deviceName;
            SessionTimer wait(co_await asio::this_coro::executor);
            wait.expires_at(SessionTimer::time_point::max());
            ports_.openWait = &wait;
            ports_.opening = true;
            // Ended by Release(), or by the cancel of the awaiting coroutine.
            co_await wait.async_wait(kUseTuple);
            ports_.openWait = nullptr;
            if (!ports_.released) {
                ports_.cancelled = true;
                port.lastSystemError = ECANCELED;
                port.status = PortStatus::kOpenFailed;
                co_return false;
            }
            co_return true;
        }
        asio::awaitable<bool> Write(PortSession&, const uint8_t* data, int32_t length,
                                    int32_t) override {
            ports_.written.emplace_back(data, data + length);
            co_return true;
        }
        asio::awaitable<bool> Read(PortSession&, uint8_t*, int32_t, int32_t&, int32_t) override {
            co_return false;
        }
        asio::awaitable<void> Close(PortSession&) override { co_return; }

      private:
        SlowPorts& ports_;
    };
    std::unique_ptr<PortDriver> Create(PortKind) override {
        return std::make_unique<Driver>(*this);
    }
    // Lets a waiting open succeed (once virtual time runs again).
    void Release() {
        released = true;
        if (openWait != nullptr) {
            openWait->cancel();
        }
    }
    // Ready for the next open, which waits again.
    void Hold() {
        released = false;
        opening = false;
        cancelled = false;
    }

    bool opening = false;
    bool released = false;
    bool cancelled = false;
    std::vector<Bytes> written;
    std::string deviceName;
    SessionTimer* openWait = nullptr;
};

TEST_F(ChangeBlocksTest, TheWindowKeepsWorkingWhileAConnectionIsSetUp) {
    const std::string state = dir.File("state");
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string saved = before != nullptr ? before : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    SlowPorts slow;
    CChangeBlocksDlg& blocks = OpenDialog("Two", VirtualEnvironment(&slow));
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "6"));
    op.Answer({MessageAnswer::Ok});
    Click(QtControl(blocks, kIdAllocate));
    ASSERT_TRUE(PumpUntil(*time, [&] { return slow.opening; }));

    // Events flow (a timer fires) while the open hangs, as long as it takes; the choices stay
    // as they were sent.
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    EXPECT_TRUE(PumpUntil(
        *time, [&] { return fired; }, 2000));
    EXPECT_TRUE(slow.opening);
    EXPECT_FALSE(slow.cancelled);
    EXPECT_FALSE(ChooseItem(blocks, kIdTrueTypeBlocks, "8"));
    EXPECT_EQ(Text(kIdTrueTypeBlocks), "6");
    EXPECT_EQ(Text(kIdExternalBlocksField), "18");
    EXPECT_TRUE(blocks.IsSending());
    // The dialog says what it waits for.
    EXPECT_TRUE(blocks.IsControlShown(kIdSendState));
    EXPECT_EQ(Text(kIdSendState), "Connecting to the printer on LAN...");
    EXPECT_LE(TextOverflow(QtControl(blocks, kIdSendState)), 0);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_FALSE(blocks.IsControlEnabled(kIdAllocate));
    // No second allocation meanwhile.
    blocks.SendCommand(kIdAllocate);
    EXPECT_EQ(op.messages.size(), 1u);

    slow.Release();
    ASSERT_TRUE(PumpUntil(*time, [&] { return !blocks.IsSending(); }));
    EXPECT_EQ(slow.written, std::vector<Bytes>{kTwoAreasSix});
    EXPECT_EQ(slow.deviceName, settings.deviceName);
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_FALSE(blocks.IsControlShown(kIdSendState));
    // The focus is back on Allocate..., which started the send.
    EXPECT_EQ(QApplication::focusWidget(), QtControl(blocks, kIdAllocate));
    ExpectReady();

    // Leaving while a connection is set up stops it; the dialog ends once the port is free,
    // with nothing sent and no message, and the history records a cancel.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        slow.Hold();
        CChangeBlocksDlg& again = OpenDialog("Two", VirtualEnvironment(&slow));
        op.messages.clear();
        op.Answer({MessageAnswer::Ok});
        Click(QtControl(again, kIdAllocate));
        ASSERT_TRUE(PumpUntil(*time, [&] { return slow.opening; }));
        if (way == 0) {
            Click(QtControl(again, kIdCancel));
        } else if (way == 1) {
            PressKey(QtControl(again, kIdTrueTypeBlocks), Qt::Key_Escape);
        } else {
            QtWindowOf(again)->close();
        }
        ASSERT_TRUE(PumpUntil(*time, [&] { return again.IsEnded(); }));
        EXPECT_TRUE(slow.cancelled);
        EXPECT_EQ(again.Result(), kIdCancel);
        EXPECT_EQ(op.messages.size(), 1u);  // the question only
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(slow.written.size(), 1u);
    dialog.reset();  // before the ports it was given
    setenv("XDG_STATE_HOME", saved.c_str(), 1);

    std::string error;
    const std::vector<std::string> lines =
        ReadHistoryLines(state + "/glyphon/history.jsonl", error);
    ASSERT_EQ(lines.size(), 4u) << error;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<HistoryRecord> record = ParseHistoryLine(lines[i]);
        ASSERT_TRUE(record) << lines[i];
        EXPECT_EQ(record->action, "allocation");
        EXPECT_EQ(record->resultText, i == 0 ? "COMPLETED" : kCancelledResultText) << i;
        EXPECT_EQ(record->allSent, i == 0) << i;
    }
}

TEST_F(ChangeBlocksTest, ExitEscapeAndTheCloseBoxEndIt) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        CChangeBlocksDlg& blocks = OpenDialog("KE2");
        PressKey(QtControl(blocks, kIdModelName), Qt::Key_Return);
        EXPECT_FALSE(blocks.IsEnded());
        if (way == 0) {
            Click(QtControl(blocks, kIdCancel));
        } else if (way == 1) {
            PressKey(QtControl(blocks, kIdTrueTypeBlocks), Qt::Key_Escape);
        } else {
            QtWindowOf(blocks)->close();
        }
        EXPECT_TRUE(blocks.IsEnded());
        EXPECT_EQ(blocks.Result(), kIdCancel);
    }
    EXPECT_EQ(ports->Events().size(), 0u);
}

// Reads everything one client sends to a listener on 127.0.0.1 until it closes.
class LoopbackCatcher {
  public:
    LoopbackCatcher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            uint8_t buffer[256];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                std::lock_guard lock(mutex_);
                bytes_.insert(bytes_.end(), buffer, buffer + n);
            }
            ::close(client);
            done_ = true;
        });
    }
    ~LoopbackCatcher() {
        ::shutdown(listener_, SHUT_RDWR);
        if (reader_.joinable()) {
            reader_.join();
        }
        ::close(listener_);
    }
    std::string endpoint() const { return "127.0.0.1," + std::to_string(port_); }
    bool Done() const { return done_.load(); }
    Bytes bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    Bytes bytes_;
    std::atomic<bool> done_{false};
};

TEST_F(ChangeBlocksTest, ChoicesAreLockedWhileTheirCommandIsOnItsWay) {
    const SessionEnvironment system = RealTimeEnvironment();

    // A connect that hangs: the window stays live, but every list keeps the choice being sent.
    SilentListener silent;
    ASSERT_TRUE(silent.Ready());
    settings.networkEndpoint = silent.endpoint();
    CChangeBlocksDlg& waiting = OpenDialog("KE2", system);
    ASSERT_TRUE(ChooseItem(waiting, kIdKanjiEject, "Kanji2"));
    ASSERT_TRUE(ChooseItem(waiting, kIdTrueTypeBlocks, "3"));
    op.Answer({MessageAnswer::Ok});
    Click(QtControl(waiting, kIdAllocate));
    Pump(300);
    ExpectChoicesLocked({"Kanji2", "3", "0", "0"});
    EXPECT_EQ(Text(kIdPcSaveBlocks), "47");
    Click(QtControl(waiting, kIdCancel));  // stops the connect
    ASSERT_TRUE(PumpUntil([&] { return waiting.IsEnded(); }, 5000));
    EXPECT_EQ(op.messages.size(), 1u);

    // At the printer simulator, the command holds exactly the numbers the window shows.
    SimProcess sim({"--unit", "64"});
    ASSERT_TRUE(sim.Started()) << sim.Output();
    settings.networkEndpoint = sim.endpoint();
    CChangeBlocksDlg& blocks = OpenDialog("KE2", system);
    ASSERT_TRUE(ChooseItem(blocks, kIdKanjiEject, "Kanji2"));
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "3"));
    ASSERT_TRUE(ChooseItem(blocks, kIdExternalBlocks, "25"));
    ASSERT_TRUE(ChooseItem(blocks, kIdBasicFileBlocks, "16"));
    op.Answer({MessageAnswer::Ok});
    Click(QtControl(blocks, kIdAllocate));
    ExpectChoicesLocked({"Kanji2", "3", "25", "16"});
    ASSERT_TRUE(PumpUntil([&] { return !blocks.IsSending(); }, 20000));
    EXPECT_TRUE(sim.WaitForOutput("allocation command XF2;03,25,16 ", 5000)) << sim.Output();
    EXPECT_EQ(sim.Output().find("ignored"), std::string::npos) << sim.Output();
    EXPECT_EQ(Text(kIdKanjiEject), "Kanji2");
    EXPECT_EQ(Text(kIdTrueTypeBlocks), "3");
    EXPECT_EQ(Text(kIdExternalBlocks), "25");
    EXPECT_EQ(Text(kIdBasicFileBlocks), "16");
    EXPECT_EQ(op.messages.size(), 2u);  // the two questions, no error
    ExpectReady();
}

TEST_F(ChangeBlocksTest, TheCommandReachesAPrinterOverLoopback) {
    const SessionEnvironment system = RealTimeEnvironment();

    // Exactly the command's eight bytes, and the connection closed after them.
    LoopbackCatcher catcher;
    settings.networkEndpoint = catcher.endpoint();
    CChangeBlocksDlg& blocks = OpenDialog("Two", system);
    ASSERT_TRUE(ChooseItem(blocks, kIdTrueTypeBlocks, "6"));
    Allocate();
    ASSERT_TRUE(PumpUntil([&] { return catcher.Done(); }, 5000));
    EXPECT_EQ(catcher.bytes(), kTwoAreasSix);
    EXPECT_EQ(op.messages.size(), 1u);
}

}  // namespace
}  // namespace glyphon::test
