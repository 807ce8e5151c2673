// SPDX-License-Identifier: Apache-2.0
// glyphon-cli download to many printers at once, against simulated printers on 127.0.0.1.
#include <string>
#include <vector>

#include "download_folder.h"
#include "support/sim_process.h"

namespace glyphon::test {
namespace {

// Runs glyphon-cli download and status for several printers in one command and checks the exit
// code, the output, and what the simulated printers logged or stored. A test starts its
// simulators, takes their endpoints, puts these on the command line or into a list file in the
// fixture's folder, and then runs the command. Download supplies the settings, the model and
// device LAN, so runs that need another command or device call RunCli directly. Exit code 1 means
// that a printer failed, 2 that the command itself was refused.
TEST_F(FleetDownload, EightPrintersTwoFailingEachWithItsOwnResult) {
    TempDir store;
    SimProcess six({"--unit", "64", "--printers", "6", "--store", store.path()});
    SimProcess busy({"--unit", "64", "--ws-status", "2"});
    // 70000 lies between one block (65536 bytes) and the whole file (131072 bytes), so the
    // connection breaks with the transfer under way but not complete.
    SimProcess dropping({"--unit", "64", "--drop-after", "70000"});
    ASSERT_TRUE(six.Started() && busy.Started() && dropping.Started());
    // The size is asserted before healthy[0] to healthy[5] are used, since a short list would make
    // those indexes invalid.
    const std::vector<std::string> healthy = six.Endpoints(6);
    ASSERT_EQ(healthy.size(), 6u) << six.Output();

    // Half on the command line, half from a file with comments and blank lines.
    const std::string list = dir.Write(
        "site.txt", "# shelf A\n" + healthy[3] + "\n\n  " + healthy[4] + "   # the old one\n" +
                        healthy[5] + "\n" + dropping.endpoint() + "\n");
    // The failing printers sit among the healthy ones, busy second on the command line and
    // dropping last in the list, so a failure that stopped the run would cost healthy printers
    // their download.
    const CliRun run =
        Download({"--endpoint", healthy[0], "--endpoint", busy.endpoint(), "--endpoint", healthy[1],
                  "--endpoint", healthy[2], "--endpoints", list, file});
    // Two failures are enough for exit code 1, although the other six printers complete.
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;

    for (const std::string& endpoint : healthy) {
        const std::vector<std::string> words = WordsOfLine(run.out, endpoint);
        ASSERT_GE(words.size(), 3u) << endpoint << "\n" << run.out;
        EXPECT_EQ(words[1], "COMPLETED") << run.out;
        EXPECT_EQ(words.back(), "s");
        // An endpoint is written "address,port", so the port is what follows the comma; the six
        // printers share one store, with a subfolder per port.
        const std::string port = endpoint.substr(endpoint.find(',') + 1);
        // Comparing whole files shows that no printer got a shortened copy or blocks meant for
        // another one.
        EXPECT_EQ(ReadWholeFile(store.File(port + "/download-1.zef")), ReadWholeFile(file))
            << "printer " << port;
    }
    const std::vector<std::string> refused = WordsOfLine(run.out, busy.endpoint());
    ASSERT_GE(refused.size(), 4u) << run.out;
    EXPECT_EQ(refused[1] + " " + refused[2], "PRINTER ERROR");
    const std::vector<std::string> dropped = WordsOfLine(run.out, dropping.endpoint());
    ASSERT_GE(dropped.size(), 4u) << run.out;
    // A write after the drop fails ("HARD ERROR"), unless the loopback socket had already taken
    // the whole file; then the wait for the printer's answer runs out ("TIME OUT !").
    const std::string droppedText = dropped[1] + " " + dropped[2];
    // Only the first two words of the result are joined, so "TIME OUT !" compares as "TIME OUT".
    EXPECT_TRUE(droppedText == "HARD ERROR" || droppedText == "TIME OUT") << run.out;
    EXPECT_EQ(LastLine(run.out), "6 of 8 printers COMPLETED");
    // Not on a terminal: the results on stdout alone, so a log of both shows each printer once.
    EXPECT_EQ(run.err, "");
    // Neither failing printer may report a stored file, not even the part that arrived before the
    // drop.
    EXPECT_EQ(busy.Output().find("stored"), std::string::npos);
    EXPECT_EQ(dropping.Output().find("stored"), std::string::npos);
}

// A file over the printer model's block limit is refused for every printer, each on its own line,
// and no printer is contacted.
TEST_F(FleetDownload, AFileOverTheBlockLimitIsRefusedForEachPrinter) {
    // This replaces the fixture's settings under the same name and differs only in WCB_0, 1
    // instead of 24. The fixture's file is 131072 / 65536 = 2 blocks, one over that limit.
    ini = dir.Write("Glyphon.ini",
                    "[Printer]\n1=LX-200\n[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nWCB_0=1\n");
    SimProcess two({"--unit", "64", "--printers", "2"});
    ASSERT_TRUE(two.Started());
    const std::vector<std::string> endpoints = two.Endpoints(2);
    ASSERT_EQ(endpoints.size(), 2u) << two.Output();
    const CliRun run = Download({"--endpoint", endpoints[0], "--endpoint", endpoints[1], file});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    for (const std::string& endpoint : endpoints) {
        const std::vector<std::string> words = WordsOfLine(run.out, endpoint);
        ASSERT_GE(words.size(), 3u) << endpoint << "\n" << run.out;
        EXPECT_EQ(words[1] + " " + words[2], "Send Block") << run.out;
    }
    EXPECT_EQ(LastLine(run.out), "0 of 2 printers COMPLETED");
    // Both printers are up and listening, so the missing log entry shows a refusal made before
    // connecting and not a failed connection.
    EXPECT_EQ(two.Output().find("opened from"), std::string::npos) << two.Output();
}

TEST_F(FleetDownload, JsonGivesOneObjectPerPrinterInTheirOrder) {
    SimProcess busy({"--unit", "64", "--ws-status", "2"});
    ASSERT_TRUE(busy.Started());
    const std::string dead = DeadEndpoint();
    const CliRun run =
        Download({"--json", "--endpoint", busy.endpoint(), "--endpoint", dead, file});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Exactly two lines also means that --json leaves out the closing "... printers COMPLETED"
    // line, which would not parse as an object.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // rfind with position 0 tests for a prefix. The prefix stops at "seconds" because that value
    // changes from run to run.
    EXPECT_EQ(lines[0].rfind("{\"device\":\"LAN\",\"endpoint\":\"" + busy.endpoint() +
                                 "\",\"name\":\"" + busy.endpoint() +
                                 "\",\"model\":\"LX-200\",\"result\":105,\"text\":\"PRINTER "
                                 "ERROR\",\"completed\":false,"
                                 "\"seconds\":",
                             0),
              0u)
        << lines[0];
    // The second object belongs to the second --endpoint: the order is that of the command line,
    // whichever printer finishes first.
    EXPECT_EQ(
        lines[1].rfind("{\"device\":\"LAN\",\"endpoint\":\"" + dead + "\",\"name\":\"" + dead +
                           "\",\"model\":\"LX-200\",\"result\":103,\"text\":\"OPEN "
                           "ERROR\",\"completed\":false,",
                       0),
        0u)
        << lines[1];
    EXPECT_EQ(lines[1].back(), '}');
    // The cause is the one a single download's line gives, and no data went out.
    EXPECT_NE(
        lines[1].find(",\"dataSent\":false,\"cause\":\"connection refused by " + dead + "\"}"),
        std::string::npos)
        << lines[1];
    // A status that is not ready ends the session before the file is sent, hence dataSent is false
    // here as well.
    EXPECT_NE(lines[0].find(",\"dataSent\":false,\"cause\":\"the printer answered status 2 (not "
                            "ready)\"}"),
              std::string::npos)
        << lines[0];

    // Another device: one object, without an endpoint.
    const CliRun serial = RunCli(
        dir.path(),
        {"download", "--ini", ini, "--printer", "LX-200", "--device", "COM1", "--json", file},
        {{"GLYPHON_DEVICE_COM1", dir.File("no-such-port")}});
    EXPECT_EQ(serial.exitCode, 1) << serial.err;
    // A port that cannot be opened gives the same 103 and "OPEN ERROR" as a refused LAN
    // connection; the endpoint is null and the name falls back to the device.
    EXPECT_EQ(serial.out.rfind("{\"device\":\"COM1\",\"endpoint\":null,\"name\":\"COM1\",\"model\":"
                               "\"LX-200\",\"result\":103,\"text\":"
                               "\"OPEN ERROR\",\"completed\":false,",
                               0),
              0u)
        << serial.out;
    EXPECT_EQ(Lines(serial.out).size(), 1u);
    // The cause names the path taken from GLYPHON_DEVICE_COM1, not "COM1", so the operator sees
    // what was actually opened.
    EXPECT_NE(serial.out.find("\"cause\":\"no such device " + dir.File("no-such-port") + "\""),
              std::string::npos)
        << serial.out;
}

TEST_F(FleetDownload, OneRefusedEndpointRefusesTheWholeCommandBeforeAnythingIsSent) {
    SimProcess sim({"--unit", "64"});
    ASSERT_TRUE(sim.Started());
    const std::string good = sim.endpoint();
    const std::string badLine = dir.Write("bad.txt", good + "\n# next\n127.0.0.1:9100\n");
    const std::string none = dir.Write("none.txt", "# nothing yet\n\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--endpoint", good, "--endpoint", "127.0.0.256,80"}, "127.0.0.256,80"},
        {{"--endpoint", good, "--endpoints", badLine}, "bad.txt:3:"},
        {{"--endpoint", good, "--endpoints", none}, "lists no endpoint"},
        {{"--endpoint", good, "--endpoints", dir.File("missing.txt")}, "Cannot read"},
        {{"--endpoint", good, "--endpoint", "127.000.0.1" + good.substr(9)}, "given twice"},
        {{"--endpoint", good, "--parallel", "0"}, "--parallel"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(file);
        const CliRun run = Download(args);
        EXPECT_EQ(run.exitCode, 2) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    const CliRun usb =
        RunCli(dir.path(), {"download", "--ini", ini, "--printer", "LX-200", "--device", "USB",
                            "--endpoint", good, "--endpoint", DeadEndpoint(), file});
    EXPECT_EQ(usb.exitCode, 2);
    EXPECT_NE(usb.err.find("--device LAN"), std::string::npos) << usb.err;
    // One look at the log after the loop and the USB run covers them all, as they share this
    // simulator.
    EXPECT_EQ(sim.Output().find("connection"), std::string::npos) << sim.Output();
}

TEST_F(FleetDownload, StatusOfSeveralPrintersALinePerPrinter) {
    SimProcess two({"--printers", "2"});
    // Status 27 is not 0 and yet counts as ready, unlike the 2 used in the download tests; the "3
    // of 4" below depends on it.
    SimProcess busy({"--ws-status", "27"});
    ASSERT_TRUE(two.Started() && busy.Started());
    const std::vector<std::string> ready = two.Endpoints(2);
    ASSERT_EQ(ready.size(), 2u);
    const std::string dead = DeadEndpoint();
    const std::string list = dir.Write("site.txt", ready[1] + "\n" + busy.endpoint() + "\n");
    // Command-line endpoints come before those of the list, which gives the order ready[0], dead,
    // ready[1], busy. The JSON checks rely on it: dead is objects[1] and busy is objects[3].
    const std::vector<std::string> args{"status", "--ini",       ini,      "--device",
                                        "LAN",    "--endpoint",  ready[0], "--endpoint",
                                        dead,     "--endpoints", list};
    const CliRun text = RunCli(dir.path(), args);
    EXPECT_EQ(text.exitCode, 1) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    // Four printers and the summary make five lines.
    ASSERT_EQ(lines.size(), 5u) << text.out;
    EXPECT_EQ(lines.back(), "3 of 4 printers ready");
    EXPECT_EQ(WordsOfLine(text.out, ready[0]).at(1), "0");
    EXPECT_EQ(WordsOfLine(text.out, dead).at(1), "-1");
    EXPECT_EQ(WordsOfLine(text.out, ready[1]).at(1), "0");
    EXPECT_EQ(WordsOfLine(text.out, busy.endpoint()).at(1), "27");
    EXPECT_EQ(WordsOfLine(text.out, busy.endpoint()).at(2), "(ready)");
    // The text "(no answer)" holds a space and therefore falls into words 2 and 3.
    EXPECT_EQ(WordsOfLine(text.out, dead).at(2) + " " + WordsOfLine(text.out, dead).at(3),
              "(no answer)");
    // The table on stdout says only that there was no answer; the reason goes to stderr.
    EXPECT_NE(text.err.find(dead + ": OPEN ERROR (connection refused by " + dead + ")"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find(dead + ": OPEN ERROR"), std::string::npos) << text.err;

    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const CliRun json = RunCli(dir.path(), jsonArgs);
    EXPECT_EQ(json.exitCode, 1);
    const std::vector<std::string> objects = Lines(json.out);
    ASSERT_EQ(objects.size(), 4u) << json.out;
    // These objects carry no running time, so the whole line can be compared instead of a prefix.
    EXPECT_EQ(objects[3], "{\"device\":\"LAN\",\"endpoint\":\"" + busy.endpoint() +
                              "\",\"name\":\"" + busy.endpoint() +
                              "\",\"status\":27,\"text\":\"ready\",\"cause\":null}");
    EXPECT_EQ(objects[1], "{\"device\":\"LAN\",\"endpoint\":\"" + dead + "\",\"name\":\"" + dead +
                              "\",\"status\":-1,\"text\":\"no answer\",\"cause\":"
                              "\"connection refused by " +
                              dead + "\"}");
}

}  // namespace
}  // namespace glyphon::test
