// Both oplog clients against a raw listener on 127.0.0.1 that answers with hand-assembled reply
// messages: names, message types, sequence ids and result fields a real server would not send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "rpc/devivu_oplog_interface.h"
#include "tests/support/oplog_loopback.h"

namespace vorn::rpc_test::oplog_scripted_test {
namespace {

namespace t = ::devivu::thrift;
namespace protocol = apache::thrift::protocol;
namespace transport = apache::thrift::transport;
using apache::thrift::TApplicationException;
using protocol::TMessageType;
using protocol::TProtocolException;
using transport::TTransportException;

struct request {
  std::string name;
  int32_t seqid = 0;
};

// One message: header, body written by `body`, end; strict binary encoding as peers send it.
std::string message(const std::string& name, TMessageType type, int32_t seqid,
                    const std::function<void(protocol::TProtocol&)>& body) {
  auto mem = std::make_shared<transport::TMemoryBuffer>();
  protocol::TBinaryProtocol p(mem);
  p.writeMessageBegin(name, type, seqid);
  body(p);
  p.writeMessageEnd();
  return mem->getBufferAsString();
}

t::inner_response ok(const std::string& text) {
  t::inner_response r;
  r.message = text;
  r.status = 0;
  r.cost_time = 1.5;
  return r;
}

// A result struct with field 0 (success) and/or field 1 (e).
std::function<void(protocol::TProtocol&)> result(const t::inner_response* success, const t::devivu_inner_exception* e) {
  return [=](protocol::TProtocol& p) {
    p.writeStructBegin("r");
    if (success) {
      p.writeFieldBegin("success", protocol::T_STRUCT, 0);
      success->write(&p);
      p.writeFieldEnd();
    }
    if (e) {
      p.writeFieldBegin("e", protocol::T_STRUCT, 1);
      e->write(&p);
      p.writeFieldEnd();
    }
    p.writeFieldStop();
    p.writeStructEnd();
  };
}

std::function<void(protocol::TProtocol&)> application_error(TApplicationException::TApplicationExceptionType kind,
                                                             const std::string& text) {
  return [=](protocol::TProtocol& p) { TApplicationException(kind, text).write(&p); };
}

// Reads `reads` requests, then writes what `replies` makes of them, step after step; then waits
// for the client to hang up. Counts every request it read.
struct step {
  int reads = 1;
  std::function<std::vector<std::string>(const std::vector<request>&)> replies;
};

class scripted_peer {
 public:
  explicit scripted_peer(std::vector<step> script)
      : script_(std::move(script)), listener_([this](int fd) { serve(fd); }) {}
  int port() const { return listener_.port(); }
  int requests() const { return requests_; }

 private:
  void serve(int fd) {
    auto sock = std::make_shared<transport::TSocket>(::dup(fd));
    auto in = std::make_shared<transport::TBufferedTransport>(sock);
    protocol::TBinaryProtocol p(in);
    for (const step& s : script_) {
      std::vector<request> got;
      for (int i = 0; i < s.reads; ++i) {
        request r;
        TMessageType type;
        p.readMessageBegin(r.name, type, r.seqid);
        p.skip(protocol::T_STRUCT);
        p.readMessageEnd();
        ++requests_;
        got.push_back(r);
      }
      for (const std::string& bytes : s.replies(got)) {
        if (!vorn::test::write_exact(fd, bytes)) return;
      }
    }
    // Anything more is counted but never answered; the client's close ends the connection.
    try {
      for (;;) {
        std::string name;
        TMessageType type;
        int32_t seqid;
        p.readMessageBegin(name, type, seqid);
        p.skip(protocol::T_STRUCT);
        p.readMessageEnd();
        ++requests_;
      }
    } catch (const TTransportException&) {
    }
  }

  std::vector<step> script_;
  std::atomic<int> requests_{0};
  vorn::test::raw_listener listener_;
};

// One reply to one request, built from the request it answers.
step answer(std::function<std::string(const request&)> f) {
  return {1, [f](const std::vector<request>& r) { return std::vector<std::string>{f(r[0])}; }};
}

// The outcome of a call as one comparable text.
std::string outcome(const std::function<std::string()>& call) {
  try {
    return "ok " + call();
  } catch (const TProtocolException& e) {
    return "TProtocolException " + std::to_string(e.getType());
  } catch (const TApplicationException& e) {
    return "TApplicationException " + std::to_string(e.getType()) + " " + e.what();
  } catch (const t::devivu_inner_exception& e) {
    return "devivu_inner_exception " + std::to_string(e.code) + " " + e.msg;
  } catch (const TTransportException& e) {
    return "TTransportException " + std::to_string(e.getType());
  }
}

struct reply_case {
  const char* what;
  std::function<std::string(const request&)> reply;
  std::string expected;
};

std::vector<reply_case> reply_cases() {
  static const t::inner_response both_ok = ok("both");
  static const t::inner_response plain_ok = ok("plain");
  static t::devivu_inner_exception refused = [] {
    t::devivu_inner_exception e;
    e.code = 5;
    e.__set_msg("nope");
    return e;
  }();
  const auto INVALID_DATA = std::to_string(TProtocolException::INVALID_DATA);
  const auto kind = [](TApplicationException::TApplicationExceptionType k) { return std::to_string(k); };
  return {
      {"another method's name", [](const request& r) { return message("has_db_read_privilege", protocol::T_REPLY, r.seqid, result(&plain_ok, nullptr)); },
       "TProtocolException " + INVALID_DATA},
      {"a call, not a reply", [](const request& r) { return message(r.name, protocol::T_CALL, r.seqid, result(&plain_ok, nullptr)); },
       "TApplicationException " + kind(TApplicationException::INVALID_MESSAGE_TYPE) + " TApplicationException: Invalid message type"},
      {"a oneway message", [](const request& r) { return message(r.name, protocol::T_ONEWAY, r.seqid, result(&plain_ok, nullptr)); },
       "TApplicationException " + kind(TApplicationException::INVALID_MESSAGE_TYPE) + " TApplicationException: Invalid message type"},
      {"neither field", [](const request& r) { return message(r.name, protocol::T_REPLY, r.seqid, result(nullptr, nullptr)); },
       "TApplicationException " + kind(TApplicationException::MISSING_RESULT) + " auth failed: unknown result"},
      {"an exception message under any name", [](const request& r) { return message("zzz", protocol::T_EXCEPTION, r.seqid, application_error(TApplicationException::INTERNAL_ERROR, "boom")); },
       "TApplicationException " + kind(TApplicationException::INTERNAL_ERROR) + " boom"},
      {"the declared exception", [](const request& r) { return message(r.name, protocol::T_REPLY, r.seqid, result(nullptr, &refused)); },
       "devivu_inner_exception 5 nope"},
      {"both fields", [](const request& r) { return message(r.name, protocol::T_REPLY, r.seqid, result(&both_ok, &refused)); },
       "ok both"},
  };
}

std::string good_reply(const request& r) {
  static const t::inner_response next = ok("next");
  return message(r.name, protocol::T_REPLY, r.seqid, result(&next, nullptr));
}

// Every case is followed by a well-formed reply on the same connection: the synchronous client must
// have consumed exactly the bad reply, or the good one is read as garbage or never arrives (the
// client's receive time-out then fails the test instead of hanging it).
TEST(OplogScriptedReplies, SynchronousClientFailsEachBadReplyAndStaysInStep) {
  std::vector<reply_case> cases = reply_cases();
  std::vector<step> script;
  for (const reply_case& c : cases) {
    script.push_back(answer(c.reply));
    script.push_back(answer(good_reply));
  }
  // A sequence id other than 0 is accepted: the synchronous client matches replies by order.
  script.push_back(answer([](const request& r) { return good_reply({r.name, 77}); }));
  scripted_peer peer(std::move(script));
  vorn::test::oplog_connection c = vorn::test::connect_oplog(peer.port(), /*recv_timeout_ms=*/5000);
  t::devivu_oplog_interfaceClient client(c.protocol);
  const auto auth = [&] {
    t::inner_response r;
    client.auth(r, "u", "p");
    return r.message;
  };
  for (const reply_case& rc : cases) {
    SCOPED_TRACE(rc.what);
    EXPECT_EQ(outcome(auth), rc.expected);
    EXPECT_EQ(outcome(auth), "ok next");
  }
  EXPECT_EQ(outcome(auth), "ok next");
}

TEST(OplogScriptedReplies, SynchronousClientSendsSequenceIdZero) {
  std::vector<int32_t> seen;
  std::vector<step> script;
  for (int i = 0; i < 3; ++i) {
    script.push_back(answer([&seen](const request& r) {
      seen.push_back(r.seqid);
      return good_reply(r);
    }));
  }
  {
    scripted_peer peer(std::move(script));
    vorn::test::oplog_connection c = vorn::test::connect_oplog(peer.port(), 5000);
    t::devivu_oplog_interfaceClient client(c.protocol);
    t::inner_response r;
    for (int i = 0; i < 3; ++i) client.auth(r, "u", "p");
    c.transport->close();
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0}));
}

std::shared_ptr<t::devivu_oplog_interfaceConcurrentClient> concurrent_over(const vorn::test::oplog_connection& c) {
  return std::make_shared<t::devivu_oplog_interfaceConcurrentClient>(
      c.protocol, std::make_shared<apache::thrift::async::TConcurrentClientSyncInfo>());
}

TEST(OplogScriptedReplies, ConcurrentClientMatchesRepliesInReverseOrder) {
  // Both requests are read before either is answered; the later one is answered first.
  scripted_peer peer({{2, [](const std::vector<request>& r) {
                         std::vector<std::string> out;
                         for (int i = 1; i >= 0; --i) {
                           const t::inner_response body = ok(r[i].name);
                           out.push_back(message(r[i].name, protocol::T_REPLY, r[i].seqid, result(&body, nullptr)));
                         }
                         return out;
                       }}});
  vorn::test::oplog_connection c = vorn::test::connect_oplog(peer.port(), 5000);
  auto client = concurrent_over(c);
  std::string a, b;
  std::thread ta([&] { a = outcome([&] { t::inner_response r; client->auth(r, "u", "p"); return r.message; }); });
  std::thread tb([&] { b = outcome([&] { t::inner_response r; client->has_db_read_privilege(r, "g"); return r.message; }); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, "ok auth");
  EXPECT_EQ(b, "ok has_db_read_privilege");
}

// Failures that leave the concurrent client unusable: the call that met the bad reply gets its own
// error, every later call TTransportException NOT_OPEN before anything is written.
TEST(OplogScriptedReplies, ConcurrentClientIsPoisonedByABadReply) {
  const auto NOT_OPEN = "TTransportException " + std::to_string(TTransportException::NOT_OPEN);
  struct poison_case {
    const char* what;
    std::function<std::string(const request&)> reply;
    std::string expected;
  };
  const std::vector<poison_case> cases{
      {"an unknown sequence id", [](const request& r) {
         // Wraps instead of overflowing: the client may number its calls near the top of the range.
         return good_reply({r.name, static_cast<int32_t>(static_cast<uint32_t>(r.seqid) + 1000u)});
       },
       "TApplicationException " + std::to_string(TApplicationException::BAD_SEQUENCE_ID)},
      {"neither field", [](const request& r) { return message(r.name, protocol::T_REPLY, r.seqid, result(nullptr, nullptr)); },
       "TApplicationException " + std::to_string(TApplicationException::MISSING_RESULT) + " auth failed: unknown result"},
      {"another method's name", [](const request& r) { return message("get_shard_info", protocol::T_REPLY, r.seqid, result(nullptr, nullptr)); },
       "TProtocolException " + std::to_string(TProtocolException::INVALID_DATA)},
      {"a call, not a reply", [](const request& r) { return message(r.name, protocol::T_CALL, r.seqid, result(nullptr, nullptr)); },
       "TApplicationException " + std::to_string(TApplicationException::INVALID_MESSAGE_TYPE) +
           " TApplicationException: Invalid message type"},
  };
  for (const poison_case& pc : cases) {
    SCOPED_TRACE(pc.what);
    scripted_peer peer({answer(pc.reply)});
    vorn::test::oplog_connection c = vorn::test::connect_oplog(peer.port(), 5000);
    auto client = concurrent_over(c);
    const auto auth = [&] {
      t::inner_response r;
      client->auth(r, "u", "p");
      return r.message;
    };
    std::string first = outcome(auth);
    // The BAD_SEQUENCE_ID text names the id; compare its kind only.
    if (first.rfind(pc.expected, 0) == 0) first = pc.expected;
    EXPECT_EQ(first, pc.expected);
    EXPECT_EQ(outcome(auth), NOT_OPEN);
    EXPECT_EQ(peer.requests(), 1);
    c.transport->close();
  }
}

TEST(OplogScriptedReplies, ConcurrentClientWakesWaitingCallsWhenPoisoned) {
  // auth's reply carries neither field; has_db_read_privilege is never answered. Whichever thread
  // reads the header, auth ends in MISSING_RESULT and the waiting call in NOT_OPEN.
  scripted_peer peer({{2, [](const std::vector<request>& r) {
                         const request& a = r[0].name == "auth" ? r[0] : r[1];
                         return std::vector<std::string>{message(a.name, protocol::T_REPLY, a.seqid, result(nullptr, nullptr))};
                       }}});
  vorn::test::oplog_connection c = vorn::test::connect_oplog(peer.port(), 5000);
  auto client = concurrent_over(c);
  std::string a, b;
  std::thread tb([&] { b = outcome([&] { t::inner_response r; client->has_db_read_privilege(r, "g"); return r.message; }); });
  std::thread ta([&] { a = outcome([&] { t::inner_response r; client->auth(r, "u", "p"); return r.message; }); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, "TApplicationException " + std::to_string(TApplicationException::MISSING_RESULT) +
                   " auth failed: unknown result");
  EXPECT_EQ(b, "TTransportException " + std::to_string(TTransportException::NOT_OPEN));
}

}  // namespace
}  // namespace vorn::rpc_test::oplog_scripted_test
