// Handler lists: editing by name, runs with and without the stop rule, copies, and the
// user-agent handlers.
#include <gtest/gtest.h>

#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::request {
namespace {

using Names = std::vector<std::string>;

// Records the handler names in the order they run.
struct Trace {
  Names ran;
  // The handler keeps a pointer to this Trace, so the Trace has to outlive the lists it is pushed
  // into. The tag is copied.
  HandlerFn Fn(std::string tag) {
    return [this, tag](Request&) { ran.push_back(tag); };
  }
};

// A request with nothing but an empty operation. That is enough for running lists by hand, as none
// of these tests sends it.
std::unique_ptr<Request> Blank() { return New({}, {}, {}, nullptr, std::make_shared<request::Operation>(), {}, {}); }

// Names and ran are compared separately because they can differ: SwapNamed keeps the name and
// changes the function, while Swap changes both. Remove takes only the name from the handler it is
// given, so a null function will do.
TEST(HandlerList, EditingByName) {
  Trace t;
  struct Case {
    const char* name;
    std::function<bool(HandlerList&)> edit;  // returns what the edit reports, true when it reports nothing
    bool result;
    Names names;
    Names ran;
  } cases[] = {
      {"remove all of a name", [&](HandlerList& l) { l.RemoveByName("a"); return true; }, true, {"b", "c"}, {"b", "c"}},
      {"remove by handler", [&](HandlerList& l) { l.Remove({"c", nullptr}); return true; }, true, {"a", "b", "a"},
       {"a1", "b", "a2"}},
      {"swap named changes both", [&](HandlerList& l) { return l.SwapNamed({"a", t.Fn("new")}); }, true,
       {"a", "b", "a", "c"}, {"new", "b", "new", "c"}},
      {"swap of a missing name", [&](HandlerList& l) { return l.Swap("zz", {"x", t.Fn("x")}); }, false,
       {"a", "b", "a", "c"}, {"a1", "b", "a2", "c"}},
      {"swap replaces name and function", [&](HandlerList& l) { return l.Swap("b", {"x", t.Fn("x")}); }, true,
       {"a", "x", "a", "c"}, {"a1", "x", "a2", "c"}},
      {"set back of a new name appends", [&](HandlerList& l) { l.SetBackNamed({"d", t.Fn("d")}); return true; }, true,
       {"a", "b", "a", "c", "d"}, {"a1", "b", "a2", "c", "d"}},
      {"set back of a present name replaces in place", [&](HandlerList& l) { l.SetBackNamed({"b", t.Fn("b2")}); return true; },
       true, {"a", "b", "a", "c"}, {"a1", "b2", "a2", "c"}},
      {"set front of a new name goes first", [&](HandlerList& l) { l.SetFrontNamed({"z", t.Fn("z")}); return true; }, true,
       {"z", "a", "b", "a", "c"}, {"z", "a1", "b", "a2", "c"}},
      {"push front", [&](HandlerList& l) { l.PushFront(t.Fn("anon")); return true; }, true,
       {"__anonymous", "a", "b", "a", "c"}, {"anon", "a1", "b", "a2", "c"}},
  };
  for (auto& c : cases) {
    // Each row starts from a fresh list named a, b, a, c. The two entries called "a" run different
    // functions, which shows whether an edit reaches all holders of a name and keeps their places.
    HandlerList l;
    l.PushBackNamed({"a", t.Fn("a1")});
    l.PushBackNamed({"b", t.Fn("b")});
    l.PushBackNamed({"a", t.Fn("a2")});
    l.PushBackNamed({"c", t.Fn("c")});
    EXPECT_EQ(c.edit(l), c.result) << c.name;
    EXPECT_EQ(l.Names(), c.names) << c.name;
    // The trace is shared by all rows, so what the last one ran is dropped first.
    t.ran.clear();
    auto r = Blank();
    l.Run(*r);
    EXPECT_EQ(t.ran, c.ran) << c.name;
  }
  HandlerList anon;
  anon.PushBack(t.Fn("1"));
  anon.PushBack(t.Fn("2"));
  EXPECT_EQ(anon.Names(), (Names{"__anonymous", "__anonymous"}));
  // Handlers pushed without a name share this one, so removing by it takes out all of them.
  anon.RemoveByName("__anonymous");
  EXPECT_EQ(anon.Len(), 0u);
}

TEST(HandlerList, Run) {
  Trace t;
  // Setting r.Error does not stop a run by itself; the list goes on unless its AfterEachFn says
  // otherwise.
  auto failing = [&](Request& r) {
    t.ran.push_back("h1");
    r.Error = sorvaneerr::New("E", "failed", nullptr);
  };
  struct Case {
    bool stop_on_error;
    Names ran;
  } cases[] = {{true, {"h1"}}, {false, {"h1", "h2"}}};
  for (const auto& c : cases) {
    HandlerList l;
    l.PushBackNamed({"h1", failing});
    l.PushBackNamed({"h2", t.Fn("h2")});
    if (c.stop_on_error) l.AfterEachFn = HandlerListStopOnError;
    t.ran.clear();
    // A new request for each row, so that the error left by the first cannot influence the second.
    auto r = Blank();
    l.Run(*r);
    EXPECT_EQ(t.ran, c.ran);
  }
  // A handler that appends to its own list does not run the new one in the same run.
  HandlerList self;
  self.PushBackNamed({"grow", [&](Request& r) {
                        t.ran.push_back("grow");
                        r.Handlers.Send.PushBackNamed({"late", [&](Request&) { t.ran.push_back("late"); }});
                      }});
  auto r = Blank();
  // The list is copied into the request, so the handler grows the list that is being run and not
  // the local one.
  r->Handlers.Send = self;
  t.ran.clear();
  r->Handlers.Send.Run(*r);
  // The run covers the one handler present when it began; the list holds 2 afterwards, and the new
  // one would take part in the next run.
  EXPECT_EQ(t.ran, (Names{"grow"}));
  EXPECT_EQ(r->Handlers.Send.Len(), 2u);
  // Clear keeps the stop rule.
  HandlerList cleared;
  cleared.AfterEachFn = HandlerListStopOnError;
  cleared.PushBack(t.Fn("x"));
  cleared.Clear();
  EXPECT_EQ(cleared.Len(), 0u);
  EXPECT_TRUE(cleared.AfterEachFn);
}

// Changes are made on both sides after the copy, to show that neither list sees the other's. The
// null functions do no harm as nothing is run here.
TEST(Handlers, CopyIsIndependent) {
  Handlers h;
  h.Send.PushBackNamed({"s", nullptr});
  h.Validate.AfterEachFn = HandlerListStopOnError;
  Handlers copy = h.Copy();
  copy.Send.PushBackNamed({"extra", nullptr});
  h.Validate.PushBackNamed({"v", nullptr});
  EXPECT_EQ(h.Send.Names(), (Names{"s"}));
  EXPECT_EQ(copy.Send.Names(), (Names{"s", "extra"}));
  EXPECT_EQ(copy.Validate.Len(), 0u);
  // The stop rule is copied along with the handlers, so a client's requests keep it.
  EXPECT_TRUE(copy.Validate.AfterEachFn);
  EXPECT_FALSE(h.IsEmpty());
  h.Clear();
  EXPECT_TRUE(h.IsEmpty());
  EXPECT_FALSE(copy.IsEmpty());
}

TEST(Handlers, UserAgent) {
  // Extras are joined by "; " inside brackets, and without extras the brackets are left out too.
  struct Case {
    std::vector<std::string> extras;
    std::string agent;
  } cases[] = {{{}, "name/1.0"}, {{"x", "y"}, "name/1.0 (x; y)"}};
  for (const auto& c : cases) {
    auto r = Blank();
    MakeAddToUserAgentHandler("name", "1.0", c.extras)(*r);
    EXPECT_EQ(r->HTTPRequest.header.Get("User-Agent"), c.agent);
  }
  auto r = Blank();
  // The first text sets the header without a leading blank, and later ones are appended after a
  // blank. The free-form handler adds its text as it stands, with no version.
  AddToUserAgent(*r, "a");
  AddToUserAgent(*r, "b");
  MakeAddToUserAgentFreeFormHandler("Waiter")(*r);
  EXPECT_EQ(r->HTTPRequest.header.Get("User-Agent"), "a b Waiter");
}

}  // namespace
}  // namespace tessel::objstore::request
