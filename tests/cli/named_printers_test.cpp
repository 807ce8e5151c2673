// SPDX-License-Identifier: Apache-2.0
// Endpoints files with printer names and models: the grammar of their lines, a run over printers
// of different models, and status over several printers, against simulators on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/download_bytes.h"
#include "support/loopback.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace glyphon::test {
namespace {

// Two models whose plans differ in block size and head, which the simulator logs.
const char* kIni =
    "[Printer]\n1=LX-200\n2=LX-400\n3=Small\n"
    "[LX-200]\nUnit=64\nHead=65536\nTimeout=3000\nWCB_0=24\n"
    "[LX-400]\nUnit=48\nHead=4096\nTimeout=3000\nWCB_0=24\n"
    "[Small]\nUnit=16\nHead=65536\nTimeout=3000\nWCB_0=1\n";

std::string PortOf(const std::string& endpoint) {
    return endpoint.substr(endpoint.find(',') + 1);
}

class NamedPrinters : public ::testing::Test {
  protected:
    void SetUp() override {
        ini = dir.Write("Glyphon.ini", kIni);
        std::string content(70000, '\0');  // not a whole number of blocks of either model
        for (std::size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>((i * 7 + i / 311) & 0xFF);
        }
        file = dir.Write("fonts.zef", WithOffsetTable(content));
    }

    TempDir dir;
    std::string ini;
    std::string file;
};

// Every bad list refuses the whole command before any printer is contacted, naming the line.
// The documentation addresses of the lines are only parsed: the runs have no network at all.
TEST_F(NamedPrinters, BadListsAreRefusedNamingTheLine) {
    if (!CanRunOffline()) {
        GTEST_SKIP() << "needs an empty network namespace";
    }
    struct Case {
        std::string list;
        std::vector<std::string> more;  // options besides --endpoints
        std::string message;
    };
    const Case cases[] = {
        {"# site\ndock-3 10.20.0.13,9100 LX-400\ndock-4 10.20.0.14,9100 LX-999\n",
         {},
         "site.txt:3: unknown printer model \"LX-999\""},
        {"dock-3 10.20.0.13,9100 LX-400\n\n10.20.0.14 LX-400\n", {}, "site.txt:3: \"10.20.0.14\" "},
        {"dock-3 ipp://10.20.0.13/printers/x\n", {}, "only socket:// URIs are taken, not ipp://"},
        {"dock-3 socket://dock3.example:9100\n", {}, "site.txt:1: \"socket://dock3.example:9100\""},
        {"dock-3 socket://10.20.0.13:9100?waiteof=false\n", {}, "no host names, paths"},
        {"dock-3 socket://10.20.0.13:70000\n", {}, "site.txt:1:"},
        {"dock-3 10.20.0.13,9100 LX-400\ndock-3 10.20.0.14,9100 LX-400\n",
         {},
         "site.txt:2: the name \"dock-3\" is given twice (first on site.txt:1)"},
        // The URI and the comma form of one printer.
        {"a socket://10.20.0.13 LX-400 # 9100\nb 10.20.0.13,9100 LX-400\n",
         {},
         "site.txt:2: the endpoint 10.20.0.13,9100 is given twice"},
        {"just-a-name\n", {}, "site.txt:1: no printer address on the line"},
        {"dock-3 10.20.0.13,9100\n", {}, "site.txt:1: no printer model for dock-3"},
        // 70000 bytes are four blocks of 16 KB; the model takes one.
        {"front 10.20.0.12,9100\ndock-3 10.20.0.13,9100 Small\n",
         {"--printer", "LX-200"},
         "site.txt:2: fonts.zef is too big for dock-3 (4 blocks; Small takes at most 1)"},
        {"# nothing yet\n", {"--printer", "LX-200"}, "lists no endpoint"},
    };
    CliFence offline;
    offline.offline = true;
    for (const Case& c : cases) {
        const std::string list = dir.Write("site.txt", c.list);
        std::vector<std::string> args{"download", "--ini",       ini,       "--device",
                                      "LAN",      "--endpoints", "site.txt"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        args.push_back("fonts.zef");
        const CliRun run = RunCli(dir.path(), args, {}, offline);
        EXPECT_EQ(run.exitCode, 2) << c.list << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.list << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.list;
    }
}

// Each printer gets the plan of its own model: a simulator with 64 KB blocks and one with 48 KB
// blocks both store the file, by name, from the command line's default model and a line's own.
TEST_F(NamedPrinters, MixedModelsEachGetTheirOwnPlan) {
    TempDir bigStore, oddStore, plainStore;
    SimProcess big({"--unit", "64", "--store", bigStore.path()});
    SimProcess odd({"--unit", "48", "--store", oddStore.path()});
    SimProcess plain({"--unit", "64", "--store", plainStore.path()});
    ASSERT_TRUE(big.Started() && odd.Started() && plain.Started());
    const std::string oddUri = "socket://127.0.0.1:" + PortOf(odd.endpoint());
    const std::string list =
        // Saved by an editor that starts the file with a byte-order mark.
        dir.Write("site.txt",
                  "\xEF\xBB\xBF"
                  "front  " +
                      big.endpoint() + "  LX-200  # shelf A\n\n  back\t" + oddUri +
                      "   LX-400   # the new one\n" + plain.endpoint() + "\n");
    const std::string state = dir.File("state");
    const CliRun run = RunCli(dir.path(),
                              {"download", "--ini", ini, "--device", "LAN", "--printer", "LX-200",
                               "--endpoints", list, "--json", file},
                              {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> objects = Lines(run.out);
    ASSERT_EQ(objects.size(), 3u) << run.out;
    EXPECT_EQ(objects[0].rfind("{\"device\":\"LAN\",\"endpoint\":\"" + big.endpoint() +
                                   "\",\"name\":\"front\",\"model\":\"LX-200\",",
                               0),
              0u)
        << objects[0];
    EXPECT_EQ(objects[1].rfind("{\"device\":\"LAN\",\"endpoint\":\"" + odd.endpoint() +
                                   "\",\"name\":\"back\",\"model\":\"LX-400\",",
                               0),
              0u)
        << objects[1];
    // No name: the endpoint names it.
    EXPECT_EQ(objects[2].rfind("{\"device\":\"LAN\",\"endpoint\":\"" + plain.endpoint() +
                                   "\",\"name\":\"" + plain.endpoint() + "\",\"model\":\"LX-200\"",
                               0),
              0u)
        << objects[2];
    for (const std::string& object : objects) {
        EXPECT_NE(object.find("\"text\":\"COMPLETED\",\"completed\":true"), std::string::npos)
            << object;
    }
    // The head each printer was told is its own model's.
    EXPECT_TRUE(big.WaitForOutput("LDT head 65536,", 5000)) << big.Output();
    EXPECT_TRUE(odd.WaitForOutput("LDT head 4096,", 5000)) << odd.Output();
    EXPECT_TRUE(plain.WaitForOutput("LDT head 65536,", 5000)) << plain.Output();
    for (const TempDir* store : {&bigStore, &oddStore, &plainStore}) {
        EXPECT_EQ(ReadWholeFile(store->File("download-1.zef")), ReadWholeFile(file));
    }

#ifndef _WIN32
    // The history names each printer by its name (on Windows it is in the local application
    // data folder, which this run cannot move).
    const std::string history = ReadWholeFile(state + "/glyphon/history.jsonl");
    EXPECT_NE(history.find("\"printer\":\"front\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"printer\":\"back\""), std::string::npos) << history;
    EXPECT_NE(history.find("\"printer\":null"), std::string::npos) << history;
#endif

    // Text lines and the count name the printers the same way; every line names its model,
    // so --printer may be left out.
    const std::string named =
        dir.Write("named.txt", "front " + big.endpoint() + " LX-200\nback " + oddUri + " LX-400\n");
    const CliRun text = RunCli(
        dir.path(), {"download", "--ini", ini, "--device", "LAN", "--endpoints", named, file});
    EXPECT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_EQ(WordsOfLine(text.out, "front").at(1), "COMPLETED") << text.out;
    EXPECT_EQ(WordsOfLine(text.out, "back").at(1), "COMPLETED") << text.out;
    EXPECT_EQ(LastLine(text.out), "2 of 2 printers COMPLETED");

    // One named printer is named on its line as well, as in a fleet of two.
    const std::string one = dir.Write("one.txt", "front " + big.endpoint() + " LX-200\n");
    const CliRun single =
        RunCli(dir.path(), {"download", "--ini", ini, "--device", "LAN", "--endpoints", one, file});
    EXPECT_EQ(single.exitCode, 0) << single.out << single.err;
    EXPECT_EQ(WordsOfLine(single.out, "front").at(1), "COMPLETED") << single.out;
    EXPECT_EQ(LastLine(single.out), "1 of 1 printers COMPLETED");
}

// Several printers: a line per printer by name with its meaning, and how many are ready by the
// rule a download checks (0 and 27); the list comes from standard input.
TEST_F(NamedPrinters, StatusNamesPrintersAndCountsTheReady) {
    SimProcess ready;
    SimProcess alt({"--ws-status", "27"});
    SimProcess busy({"--ws-status", "2"});
    ASSERT_TRUE(ready.Started() && alt.Started() && busy.Started());
    const std::string dead = DeadEndpoint();
    dir.Write("site.txt", "dock-1 socket://127.0.0.1:" + PortOf(ready.endpoint()) +
                              " LX-200\ndock-2 " + alt.endpoint() + "\n" + busy.endpoint() +
                              "  # no name\nshelf " + dead + " LX-400\n");
    CliFence fromList;
    fromList.standardInput = dir.File("site.txt");
    const CliRun run = RunCli(
        dir.path(), {"status", "--ini", "Glyphon.ini", "--device", "LAN", "--endpoints", "-"}, {},
        fromList);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string& out = run.out;
    EXPECT_EQ(Lines(out).size(), 5u) << out;
    EXPECT_EQ(WordsOfLine(out, "dock-1"), (std::vector<std::string>{"dock-1", "0", "(ready)"}))
        << out;
    EXPECT_EQ(WordsOfLine(out, "dock-2"), (std::vector<std::string>{"dock-2", "27", "(ready)"}));
    EXPECT_EQ(WordsOfLine(out, busy.endpoint()).at(1), "2") << out;
    EXPECT_EQ(WordsOfLine(out, "shelf").at(1), "-1") << out;
    EXPECT_EQ(LastLine(out), "2 of 4 printers ready");
    EXPECT_NE(run.err.find("shelf: OPEN ERROR"), std::string::npos);

    // JSON: one object each, with the name, and no count line.
    const CliRun json = RunCli(dir.path(), {"status", "--ini", ini, "--device", "LAN",
                                            "--endpoints", "site.txt", "--json"});
    const std::vector<std::string> objects = Lines(json.out);
    ASSERT_EQ(objects.size(), 4u) << json.out;
    EXPECT_EQ(objects[0], "{\"device\":\"LAN\",\"endpoint\":\"" + ready.endpoint() +
                              "\",\"name\":\"dock-1\",\"status\":0,\"text\":\"ready\","
                              "\"cause\":null}");
    EXPECT_NE(objects[2].find("\"name\":\"" + busy.endpoint() + "\""), std::string::npos);

    // One printer given as the spooler shows it, on the command line and in the environment.
    for (const auto& [args, environment] :
         std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
             {{"--endpoint", "socket://127.0.0.1:" + PortOf(alt.endpoint()) + "/"}, {}},
             {{}, {{"GLYPHON_ENDPOINT", "SOCKET://127.0.0.1:" + PortOf(alt.endpoint())}}}}) {
        std::vector<std::string> all{"status", "--ini", ini, "--device", "LAN"};
        all.insert(all.end(), args.begin(), args.end());
        const CliRun one = RunCli(dir.path(), all, environment);
        EXPECT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(one.out, "27 (ready)\n");
    }
}

}  // namespace
}  // namespace glyphon::test
