// Sessions: calls on one connection's handles take turns, calls of different
// connections do not, and a call that waited for a connection ended meanwhile
// finds no record instead of a freed one. The backend against the SQLite driver.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "backend/sessions.h"
#include "backend_fixture.h"

namespace {

using backend_test::BackendConnection;

class Sessions : public BackendConnection {};

// Runs `body` in a thread of its own and answers when it is done.
template <typename F>
std::future<void> InThread(F body) {
  return std::async(std::launch::async, body);
}

TEST_F(Sessions, CallsOnOneConnectionTakeTurns) {
  handle_t other = 0;
  ASSERT_EQ(Connect(ConnStr(), &other), ER_SUCCESS);
  handle_t cursor = NewCursor();
  SessionCall held(hConn);
  ASSERT_NE(held.session(), nullptr);
  // Another thread: the connection and its cursor wait; the other connection does not.
  InThread([&] {
    for (handle_t h : {hConn, cursor}) {
      SessionCall call(h, 50);
      EXPECT_FALSE(call.held()) << std::hex << h;
    }
    SessionCall free(other, 50);
    EXPECT_TRUE(free.held());
    EXPECT_NE(free.session(), nullptr);
    EXPECT_NE(free.session(), held.session());
  }).get();
  // The holding thread itself is not stopped by its own session.
  SessionCall again(cursor, 0);
  EXPECT_TRUE(again.held());
}

TEST_F(Sessions, TheWaiterGetsTheSessionOnceItIsFree) {
  std::promise<void> locked;
  std::promise<void> release;
  auto holder = InThread([&] {
    SessionCall call(hConn);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] {
    SessionCall call(hConn);
    return call.session() != nullptr;
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  holder.get();
  EXPECT_TRUE(waiter.get());
}

TEST_F(Sessions, AConnectionEndedWhileACallWaitedNamesNothing) {
  handle_t cursor = NewCursor();
  std::promise<void> locked;
  std::promise<void> end;
  auto holder = InThread([&] {
    SessionCall call(hConn);
    locked.set_value();
    end.get_future().wait();
    EXPECT_EQ(ODBC_EndConnect(hConn), ER_SUCCESS);
  });
  locked.get_future().wait();
  auto waiter = std::async(std::launch::async, [&] {
    SessionCall call(cursor);
    // The connection went with its cursors: the call holds no session and the
    // handle names no record.
    EXPECT_EQ(call.session(), nullptr);
    return ODBC_CursorRec(cursor) == nullptr;
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  end.set_value();
  holder.get();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(SessionOf(hConn), nullptr);
}

// A connection made inside a call on a session (as the cursor engine makes its
// own) joins that session; one made by a call outside any session starts its own.
TEST_F(Sessions, ConnectionsMadeInsideACallJoinItsSession) {
  handle_t inner = 0, outer = 0;
  {
    SessionCall call(hConn);
    ASSERT_EQ(Connect(ConnStr(), &inner), ER_SUCCESS);
  }
  EXPECT_EQ(SessionOf(inner), SessionOf(hConn));
  {
    SessionCall call(hServer);
    EXPECT_EQ(call.session(), nullptr);
    ASSERT_EQ(Connect(ConnStr(), &outer), ER_SUCCESS);
    // Held by this call until it ends.
    InThread([&] { EXPECT_FALSE(SessionCall(outer, 20).held()); }).get();
  }
  EXPECT_NE(SessionOf(outer), nullptr);
  EXPECT_NE(SessionOf(outer), SessionOf(hConn));
  InThread([&] { EXPECT_TRUE(SessionCall(outer, 20).held()); }).get();
}

// An end left on a busy session runs in the thread of the call that holds it,
// as that call lets it go; on a free session it runs at once.
TEST_F(Sessions, AnEndLeftOnABusySessionRunsAsItsCallReturns) {
  handle_t cursor = NewCursor();
  std::promise<void> locked;
  std::promise<void> release;
  std::thread::id holderId;
  auto holder = InThread([&] {
    holderId = std::this_thread::get_id();
    SessionCall call(cursor);
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  std::atomic<int> runs{0};
  std::thread::id ranIn;
  SessionEndWhenFree(SessionOfRecord(cursor), [&] {
    ranIn = std::this_thread::get_id();
    runs++;
    EXPECT_EQ(ODBC_EndConnect(hConn), ER_SUCCESS);
  });
  EXPECT_EQ(runs, 0);
  EXPECT_NE(ODBC_ConnectRec(hConn), nullptr);
  release.set_value();
  holder.get();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranIn, holderId);
  EXPECT_EQ(ODBC_ConnectRec(hConn), nullptr);
  EXPECT_EQ(ODBC_CursorRec(cursor), nullptr);
  hConn = 0;

  handle_t other = 0;
  ASSERT_EQ(Connect(ConnStr(), &other), ER_SUCCESS);
  SessionEndWhenFree(SessionOfRecord(other), [&] { runs++; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ODBC_EndConnect(other), ER_SUCCESS);
}

// An end left while the holding call lets go is run once, by one of the two.
TEST_F(Sessions, AnEndLeftAsTheCallLetsGoRunsOnce) {
  std::shared_ptr<Session> s = SessionOf(hConn);
  for (int round = 0; round < 200; round++) {
    std::atomic<int> runs{0};
    std::promise<void> locked;
    auto holder = InThread([&] {
      SessionCall call(hConn);
      locked.set_value();
    });
    locked.get_future().wait();
    SessionEndWhenFree(s, [&] { runs++; });
    holder.get();
    ASSERT_EQ(runs, 1) << "round " << round;
  }
}

// A refusal answered on a valid record leaves its text on that record's queue.
TEST_F(Sessions, RefusalsLeaveTheirText) {
  handle_t cursor = NewCursor();
  char buf[64];
  uns16 len = 0;
  int zero = 0;
  struct {
    const char* what;
    handle_t h;
    std::function<errcode_t()> call;
    const char* text;
  } cases[] = {
      {"fetch before execute", cursor,
       [&] {
         Dataset ds{};
         return ODBC_Fetch(cursor, 10, &ds);
       },
       "Function sequence error[SQLSTATE:S1010]"},
      {"long data of no column", cursor,
       [&] {
         char* data = nullptr;
         precision_t got = 0;
         ctype_t type{};
         sgn32 remain = 0;
         return ODBC_GetData(cursor, 99, 0, 10, &data, &got, &type, &remain);
       },
       "Invalid column number[SQLSTATE:S1002]"},
      {"unknown statement parameter", cursor,
       [&] { return ODBC_GetDrvParameter(cursor, 0x320300ff, buf, sizeof buf, &len); },
       "Driver does not support this function[SQLSTATE:IM001]"},
      {"connection parameter not settable", hConn,
       [&] { return ODBC_SetDrvParameter(hConn, 0x220100ff, &zero); }, "Driver not capable[SQLSTATE:S1C00]"},
      {"server parameter", hServer, [&] { return ODBC_SetDrvParameter(hServer, 0x11010000, &zero); },
       "Driver not capable[SQLSTATE:S1C00]"},
  };
  for (auto& c : cases) {
    EXPECT_NE(c.call(), ER_SUCCESS) << c.what;
    EXPECT_EQ(Errors(c.h), std::string("[ODBC Server]") + c.text + "\n") << c.what;
  }
}

}  // namespace
