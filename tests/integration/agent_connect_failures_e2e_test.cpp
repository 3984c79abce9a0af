// End to end: failed connects of many clients at once, from two hosts. Each
// reply must carry exactly the texts of its own refusal: never another
// client's, never two, never none.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent_client.h"
#include "bounded_call.h"

using namespace agent_test;

namespace {

constexpr int kClients = 8;  // each making failing connects
constexpr int kAskers = 4;   // each asking the server record for texts meanwhile
constexpr int kRounds = 40;
constexpr int kWorkMs = 180000;

// One way a connect is refused; its texts name the client where they can.
struct Refusal {
  const char* name;
  bool pg;
  // The data source and connection string client i connects with.
  std::function<std::pair<std::string, std::string>(int)> request;
};

class ConnectFailures : public AgentTest {
 protected:
  std::vector<Refusal> refusals;

  void SetUp() override {
    Start();
    refusals.push_back({"unknown data source", false, [](int i) {
                          return std::make_pair("nosuch_dsn_" + std::to_string(i), std::string());
                        }});
    refusals.push_back({"refused connection string", false, [this](int i) {
                          return std::make_pair(std::string(), ConnStr() + ";SAVEFILE=" +
                                                                   dir.file("saved" + std::to_string(i)));
                        }});
    refusals.push_back({"no such database file", false, [this](int i) {
                          return std::make_pair(
                              std::string(), std::string("DRIVER=") + kSqliteDriver + ";Database=" +
                                                 dir.file("nosuch" + std::to_string(i)) + "/x.db;NoCreat=1");
                        }});
    if (getenv("SQLGATE_PG_PORT"))
      refusals.push_back({"unknown PostgreSQL role", true, [](int i) {
                            std::string cs = test_support::pg_conn_str();
                            size_t u = cs.find(";Username=");
                            return std::make_pair(std::string(), cs.substr(0, u) + ";Username=nosuch_role_" +
                                                                     std::to_string(i) + ";Password=wrong");
                          }});
  }

  // The texts of one failed connect; "" with a failure when it succeeded.
  static std::string Fail(AgentClient& c, handle_t srv, const std::pair<std::string, std::string>& req) {
    handle_t h = 0;
    std::string fail;
    errcode_t e = c.Connect(srv, req.first.empty() ? nullptr : req.first.c_str(),
                            req.second.empty() ? nullptr : req.second.c_str(), &h, &fail);
    if (e == ER_SUCCESS) {
      c.Simple(dbsvc_endconnect, h);
      return "connected";
    }
    return fail;
  }
};

TEST_F(ConnectFailures, EachReplyCarriesItsOwnTexts) {
  // Each refusal's texts for each client, from connects made one at a time.
  std::map<std::pair<int, size_t>, std::string> own;
  for (int i = 0; i < kClients; i++)
    for (size_t k = 0; k < refusals.size(); k++) {
      std::string t = Fail(*cl, hServer, refusals[k].request(i));
      ASSERT_FALSE(t.empty()) << refusals[k].name << ": no texts";
      ASSERT_NE(t, "connected") << refusals[k].name;
      EXPECT_EQ(t.find("[ODBC Server]"), 0u) << t;
      own[std::make_pair(i, k)] = t;
    }
  // The PostgreSQL refusal names its client: texts that went astray show.
  if (refusals.back().pg) {
    const std::string& t = own[std::make_pair(0, refusals.size() - 1)];
    EXPECT_NE(t.find("nosuch_role_0"), std::string::npos) << t;
  }

  // The connecting clients, then those that keep asking the server record
  // for its texts meanwhile; each kind from both hosts.
  auto fromHost = [&](int i, int n) {
    return i % n < n / 3 ? std::make_unique<AgentClient>(proc->port(), false, "127.0.0.2")
                         : std::make_unique<AgentClient>(proc->port());
  };
  std::vector<std::unique_ptr<AgentClient>> clients;
  for (int i = 0; i < kClients + kAskers; i++) {
    clients.push_back(i < kClients ? fromHost(i, kClients) : fromHost(i - kClients, kAskers));
    ASSERT_NE(clients.back()->c, nullptr);
  }
  std::atomic<int> connecting{kClients};
  std::latch start(kClients + kAskers);
  std::vector<std::unique_ptr<BoundedCall<std::string>>> calls;
  for (int i = 0; i < kClients; i++)
    calls.push_back(std::make_unique<BoundedCall<std::string>>(proc.get(), [&, i] {
      AgentClient& c = *clients[size_t(i)];
      handle_t srv = c.Server();
      start.arrive_and_wait();
      std::string wrong;
      int nWrong = 0;
      for (int round = 0; round < kRounds; round++) {
        size_t k = size_t(i + round) % refusals.size();
        std::string t = Fail(c, srv, refusals[k].request(i));
        if (t != own.at(std::make_pair(i, k)) && nWrong++ == 0)
          wrong = std::string(refusals[k].name) + " got [" + t + "]";
      }
      connecting--;
      c.Simple(dbsvc_endserver, srv);
      return nWrong ? std::to_string(nWrong) + " of " + std::to_string(kRounds) +
                          " replies wrong; first: " + wrong
                    : "";
    }));
  for (int i = kClients; i < kClients + kAskers; i++)
    calls.push_back(std::make_unique<BoundedCall<std::string>>(proc.get(), [&, i] {
      AgentClient& c = *clients[size_t(i)];
      handle_t srv = c.Server();
      start.arrive_and_wait();
      std::string seen;
      int asked = 0;
      while (connecting > 0) {
        errinfores r{};
        if (dbsvc_errinfo(c.c, &srv, &r) != RPC_SUCCESS) return std::string("no answer");
        for (unsigned m = 0; m < r.info.messageCount; m++)
          if (r.info.messages[m] && seen.empty()) seen = r.info.messages[m];
        dbsvc_errinfo_free(&r);
        asked++;
      }
      c.Simple(dbsvc_endserver, srv);
      return seen.empty() ? std::string()
                          : "another client's texts among " + std::to_string(asked) + " asks: " + seen;
    }));
  for (int i = 0; i < kClients + kAskers; i++) {
    std::string who = (i < kClients ? "connecting client " : "asking client ") + std::to_string(i);
    if (calls[size_t(i)]->Await(who, kWorkMs)) {
      EXPECT_EQ(calls[size_t(i)]->Get(), "") << who;
    }
  }
}

}  // namespace
