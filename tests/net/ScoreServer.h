// A score server for tests: answers the "hiscore" requests (action tables, get, submit, medals)
// of the game's high-score client on a loopback server.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"

namespace qvtest {

class ScoreServer : public LoopbackServer {
 public:
  struct Table {
    std::string id;
    std::string name;
  };
  struct Score {
    std::string name;
    int score = 0;
    int rank = 0;
    std::string guid;
    bool anonymous = false;
    bool account = false;  // the requester's own row
    std::string data;
    std::string serverData;
    std::string ver;
  };
  struct Config {
    std::vector<Table> tables;
    bool extraTableSibling = true;  // an element among the tables that is not a table
    std::vector<Score> scores;
    std::string message;        // non-empty: every reply is this user message
    std::string protocolError;  // non-empty: every reply is this protocol error
    bool acceptScore = true;    // submit replies carry a score element
    std::string rawReply;       // non-empty: replaces every reply as is
  };

  static Config WithTables(std::vector<Table> tables) {
    Config c;
    c.tables = std::move(tables);
    return c;
  }
  static Score Row(std::string name, int score, int rank, std::string guid, bool anonymous = false,
                   bool account = false, std::string data = "", std::string serverData = "", std::string ver = "") {
    Score s;
    s.name = std::move(name);
    s.score = score;
    s.rank = rank;
    s.guid = std::move(guid);
    s.anonymous = anonymous;
    s.account = account;
    s.data = std::move(data);
    s.serverData = std::move(serverData);
    s.ver = std::move(ver);
    return s;
  }

  void Configure(const Config& config) {
    std::lock_guard<std::mutex> lock(configMutex_);
    config_ = config;
  }

  std::string HiscoreUrl() const { return Url("/go/hiscore"); }

  static std::string TablesReply(const Config& c);
  static std::string ScoresReply(const Config& c);

 protected:
  HttpReply Answer(const HttpRequestRecord& request) override;

 private:
  std::mutex configMutex_;
  Config config_;
};

}  // namespace qvtest
