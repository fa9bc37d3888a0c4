/*
 * Builds the XML bodies that a test score server sends back. Answer first copies the configuration
 * under configMutex_, since Configure may run on the test thread while connection threads answer.
 * It then checks rawReply, message and protocolError in that order, and the first one that is set
 * replaces the whole reply. Otherwise it dispatches on the path and the action parameter.
 * TablesReply and ScoresReply turn the configured tables and rows into attribute-only elements
 * inside a hiscore root.
 */
#include "ScoreServer.h"

namespace qvtest {

namespace {

// Starts with a space so calls can be concatenated straight after an element name. Every value
// goes through XmlEscape.
std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

std::string Wrap(const std::string& inner) { return "<?xml version=\"1.0\"?>\n<hiscore>" + inner + "</hiscore>\n"; }

}  // namespace

std::string ScoreServer::TablesReply(const Config& c) {
  std::string inner = "<tables>";
  for (const Table& t : c.tables) inner += "<table" + Attr("table", t.id) + Attr("name", t.name) + "/>";
  // On by default, so clients must pick tables by element name; the table-list test expects two
  // tables, not three.
  if (c.extraTableSibling) inner += "<note>not a table</note>";
  return Wrap(inner + "</tables>");
}

std::string ScoreServer::ScoresReply(const Config& c) {
  std::string inner = "<scores>";
  for (const Score& s : c.scores) {
    inner += "<score" + Attr("name", s.name) + Attr("score", std::to_string(s.score)) +
             Attr("rank", std::to_string(s.rank)) + Attr("guid", s.guid);
    // Optional attributes appear only when set, so a client sees rows both with and without them.
    if (s.anonymous) inner += Attr("anonymous", "true");
    if (s.account) inner += Attr("account", "true");
    if (!s.data.empty()) inner += Attr("data", s.data);
    if (!s.serverData.empty()) inner += Attr("serverData", s.serverData);
    if (!s.ver.empty()) inner += Attr("ver", s.ver);
    inner += "/>";
  }
  return Wrap(inner + "<comment>other children are skipped</comment></scores>");
}

HttpReply ScoreServer::Answer(const HttpRequestRecord& request) {
  Config c;
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    // Copying under the lock gives one consistent snapshot even if the test reconfigures
    // mid-request.
    c = config_;
  }
  HttpReply reply{200, "", "text/xml"};
  // Overrides apply before the path check, so even a wrong path gets the forced reply.
  if (!c.rawReply.empty()) {
    reply.body = c.rawReply;
    return reply;
  }
  if (!c.message.empty()) {
    reply.body = Wrap("<message>" + XmlEscape(c.message) + "</message>");
    return reply;
  }
  if (!c.protocolError.empty()) {
    reply.body = Wrap("<protocolError>" + XmlEscape(c.protocolError) + "</protocolError>");
    return reply;
  }
  std::string action = request.Param("action");
  if (request.path != "/go/hiscore") {
    reply.status = 404;
    reply.body = "<html>not found</html>";
  } else if (action == "tables") {
    reply.body = TablesReply(c);
  } else if (action == "get") {
    // A get without type becomes the protocol error the MissingType reply case expects in the log.
    if (request.Param("type").empty())
      reply.body = Wrap("<protocolError>Missing required parameter: type</protocolError>");
    else
      reply.body = ScoresReply(c);
  } else if (action == "submit") {
    // With acceptScore false the reply is an empty hiscore root, which the client treats as not
    // accepted.
    reply.body = Wrap(c.acceptScore ? "<score/>" : "");
  } else if (action == "medals") {
    reply.body = Wrap("<medals/>");
  } else {
    reply.body = Wrap("<protocolError>Unknown action</protocolError>");
  }
  return reply;
}

}  // namespace qvtest
