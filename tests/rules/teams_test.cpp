/*
 * Exercises team membership: creating, inviting, requesting, accepting, joining and leaving. The
 * rules work on a DB where membership is held twice, in a player's Team field and in the team's
 * Members list, and the tests check that both sides move together. The first fixture starts from
 * consistent teams; the second loads a world whose two sides disagree, to pin down which side each
 * rule goes by. Refusals are checked by their message and by an unchanged serialized world or
 * list.
 */
#include "rules/teams.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "player_fixtures.hpp"
#include "scripted_random.hpp"
#include "world/json_forms.hpp"

namespace vrd {
namespace {

// Secure bytes count up from 1, so the first uid is 0102...18.
using CountingRandom = test::ScriptedRandom;

// The JSON text tells a null list from an empty one, which matters here: a list that was not used
// prints null, and one that was filled and then emptied prints [].
std::string form(const Team& t) {
  std::string out;
  json::Writer w(out);
  write(w, t);
  return out;
}

// ann leads "t1" with bob; eve leads "t2" alone; carl and dan have no team.
class Teams : public testing::Test {
 protected:
  Teams() {
    for (const char* n : {"ann", "bob", "carl", "dan", "eve", "fay"}) db.Players[n].Name = n;
    put("t1", "ann", {"ann", "bob"});
    put("t2", "eve", {"eve"});
  }

  // Stores a team without invites or requests, its members pointing at it.
  void put(const std::string& id, const std::string& leader, List<std::string> members) {
    // The member names are read here before the list is moved into the team below; after the move
    // they would be gone.
    for (const auto& m : members) db.Players[m].Team = id;
    Team& t = db.Teams[id];
    t.ID = id;
    t.Leader = leader;
    t.Members = std::move(members);
  }
  // Uses at(), so a misspelt name throws instead of quietly adding a player, as operator[] would.
  Player& P(const std::string& name) { return db.Players.at(name); }
  Team& T(const std::string& id) { return db.Teams.at(id); }

  DB db;
  CountingRandom rnd;
};

TEST_F(Teams, CreateStartsWithTheCallerAndNullLists) {
  ASSERT_TRUE(teamCreate(db, P("carl"), rnd).ok());
  // The 24 bytes 1 to 24 written in hex, two digits each: 48 characters.
  const std::string id = "0102030405060708090a0b0c0d0e0f101112131415161718";
  EXPECT_EQ(P("carl").Team, id);
  EXPECT_EQ(form(T(id)), R"({"id":")" + id + R"(","leader":"carl","members":["carl"],"invites":null,"requests":null})");

  EXPECT_EQ(teamCreate(db, P("carl"), rnd).text(), kTeamAlreadyIn);
  EXPECT_EQ(teamCreate(db, P("bob"), rnd).text(), kTeamAlreadyIn);  // member, not leader
  // The two starting teams and carl's; the refused calls added none.
  EXPECT_EQ(db.Teams.size(), 3u);
}

TEST_F(Teams, InviteThenJoin) {
  ASSERT_TRUE(teamInvite(db, P("ann"), &P("carl")).ok());
  ASSERT_TRUE(teamInvite(db, P("ann"), &P("carl")).ok());  // repeating adds nothing
  EXPECT_EQ(T("t1").Invites, List<std::string>{"carl"});

  ASSERT_TRUE(teamJoin(db, P("carl"), "t1").ok());
  EXPECT_EQ(P("carl").Team, "t1");
  // Joining uses up the invitation, so invites is now [] while requests is still null. The new
  // member goes to the end.
  EXPECT_EQ(form(T("t1")), R"({"id":"t1","leader":"ann","members":["ann","bob","carl"],"invites":[],"requests":null})");
}

// Mirrors the invitation path with the roles swapped: the player asks, asking twice leaves one
// entry, and the leader's acceptance removes it and sets both sides of the membership.
TEST_F(Teams, RequestThenAccept) {
  ASSERT_TRUE(teamRequest(db, P("carl"), "t1").ok());
  ASSERT_TRUE(teamRequest(db, P("carl"), "t1").ok());
  EXPECT_EQ(T("t1").Requests, List<std::string>{"carl"});

  ASSERT_TRUE(teamAccept(db, P("ann"), &P("carl")).ok());
  EXPECT_EQ(P("carl").Team, "t1");
  EXPECT_EQ(form(T("t1")), R"({"id":"t1","leader":"ann","members":["ann","bob","carl"],"invites":null,"requests":[]})");
}

TEST_F(Teams, RefusalsChangeNothing) {
  // These entries leave one obstacle per row. dan's request is pending when bob, who does not
  // lead, tries to accept it; carl's invitation makes "T1" fail on its capitals alone; and carl's
  // request to t2 must not count for t1.
  T("t1").Invites.push_back("carl");
  T("t1").Requests.push_back("dan");
  T("t2").Requests.push_back("carl");
  struct Row {
    const char* what;
    // Captures by reference and runs later in the loop, so a row sees the world as it stands then,
    // not as it was when the table was built.
    std::function<Verdict()> act;
    std::string_view want;
  };
  const Row rows[] = {
      {"invite by a member who does not lead", [&] { return teamInvite(db, P("bob"), &P("carl")); },
       kTeamInviteUnavailable},
      {"invite without a team", [&] { return teamInvite(db, P("carl"), &P("dan")); }, kTeamInviteUnavailable},
      {"invite nobody", [&] { return teamInvite(db, P("ann"), nullptr); }, kTeamInviteUnavailable},
      {"invite a player in a team", [&] { return teamInvite(db, P("ann"), &P("eve")); }, kTeamInviteUnavailable},
      {"invite oneself", [&] { return teamInvite(db, P("ann"), &P("ann")); }, kTeamInviteUnavailable},
      {"request an unknown team", [&] { return teamRequest(db, P("carl"), "t9"); }, kTeamUnavailable},
      {"request a team id in capitals", [&] { return teamRequest(db, P("carl"), "T1"); }, kTeamUnavailable},
      {"request while in a team", [&] { return teamRequest(db, P("bob"), "t2"); }, kTeamUnavailable},
      {"accept by a member who does not lead", [&] { return teamAccept(db, P("bob"), &P("dan")); },
       kTeamRequestInvalid},
      {"accept without a team", [&] { return teamAccept(db, P("carl"), &P("dan")); }, kTeamRequestInvalid},
      {"accept nobody", [&] { return teamAccept(db, P("ann"), nullptr); }, kTeamRequestInvalid},
      {"accept a player who did not ask", [&] { return teamAccept(db, P("ann"), &P("fay")); }, kTeamRequestInvalid},
      {"accept a request made to another team", [&] { return teamAccept(db, P("ann"), &P("carl")); },
       kTeamRequestInvalid},
      {"join without an invitation", [&] { return teamJoin(db, P("dan"), "t1"); }, kTeamInviteNeeded},
      {"join an unknown team", [&] { return teamJoin(db, P("carl"), "t9"); }, kTeamInviteNeeded},
      {"join a team id in capitals", [&] { return teamJoin(db, P("carl"), "T1"); }, kTeamInviteNeeded},
      {"join while in a team", [&] { return teamJoin(db, P("eve"), "t1"); }, kTeamInviteNeeded},
      {"leave without a team", [&] { return teamLeave(db, P("carl")); }, kTeamNone},
  };
  // With an invitation in hand, eve can only be refused for being in a team already. It must be
  // added before the snapshot below.
  T("t1").Invites.push_back("eve");
  const std::string before = serializeWorld(db);
  for (const Row& r : rows) {
    EXPECT_EQ(r.act().text(), r.want) << r.what;
    EXPECT_EQ(serializeWorld(db), before) << r.what;
  }
}

TEST_F(Teams, FullTeamRefusesEveryEntryUntilSomeoneLeaves) {
  // Four members fill a team. carl has both an invitation and a request, so in the accept and join
  // calls only the size stands in the way.
  put("t1", "ann", {"ann", "bob", "fay", "dan"});
  T("t1").Invites.push_back("carl");
  T("t1").Requests.push_back("carl");
  EXPECT_EQ(teamInvite(db, P("ann"), &P("carl")).text(), kTeamInviteUnavailable);
  EXPECT_EQ(teamRequest(db, P("carl"), "t1").text(), kTeamUnavailable);
  EXPECT_EQ(teamAccept(db, P("ann"), &P("carl")).text(), kTeamRequestInvalid);
  EXPECT_EQ(teamJoin(db, P("carl"), "t1").text(), kTeamInviteNeeded);

  ASSERT_TRUE(teamLeave(db, P("fay")).ok());
  ASSERT_TRUE(teamJoin(db, P("carl"), "t1").ok());  // the old invitation still counts
  // Three members were left, so carl fits and is added last.
  EXPECT_EQ(T("t1").Members, (List<std::string>{"ann", "bob", "dan", "carl"}));
}

// Joining t2 uses up only t2's invitation. The one from t1 stays and works once carl has left t2,
// since joining needs an empty Team field.
TEST_F(Teams, AnOldInvitationOutlivesAnotherTeam) {
  T("t1").Invites.push_back("carl");
  T("t2").Invites.push_back("carl");
  ASSERT_TRUE(teamJoin(db, P("carl"), "t2").ok());
  EXPECT_EQ(T("t1").Invites, List<std::string>{"carl"});
  ASSERT_TRUE(teamLeave(db, P("carl")).ok());
  ASSERT_TRUE(teamJoin(db, P("carl"), "t1").ok());
}

// Being accepted by one team does not clear requests made to others. The leftover request is
// refused while carl is in t2, and the refusal does not remove it either.
TEST_F(Teams, AcceptOfAPlayerWhoEnteredElsewhereKeepsTheRequest) {
  ASSERT_TRUE(teamRequest(db, P("carl"), "t1").ok());
  ASSERT_TRUE(teamRequest(db, P("carl"), "t2").ok());
  ASSERT_TRUE(teamAccept(db, P("eve"), &P("carl")).ok());
  EXPECT_EQ(teamAccept(db, P("ann"), &P("carl")).text(), kTeamRequestInvalid);
  EXPECT_EQ(T("t1").Requests, List<std::string>{"carl"});
}

TEST_F(Teams, LeavingHandsTheLeadToTheEarliestMemberAndTheLastOneClosesTheTeam) {
  put("t1", "ann", {"ann", "bob", "carl"});
  ASSERT_TRUE(teamLeave(db, P("carl")).ok());  // not the leader: the lead stays
  EXPECT_EQ(T("t1").Leader, "ann");

  // carl has already gone, so bob is the earliest member left and takes the lead.
  ASSERT_TRUE(teamLeave(db, P("ann")).ok());
  EXPECT_EQ(T("t1").Leader, "bob");
  EXPECT_EQ(T("t1").Members, List<std::string>{"bob"});
  EXPECT_EQ(P("ann").Team, "");

  // Removing the last member erases the team itself, so T("t1") would throw from here on and the
  // test counts keys instead.
  ASSERT_TRUE(teamLeave(db, P("bob")).ok());
  EXPECT_EQ(db.Teams.count("t1"), 0u);
  EXPECT_EQ(P("bob").Team, "");
  EXPECT_EQ(teamLeave(db, P("bob")).text(), kTeamNone);
}

// Hand-edited world files: teams naming missing players, members whose Team field says
// otherwise, players naming teams that are gone.
class InconsistentTeams : public testing::Test {
 protected:
  InconsistentTeams() {
    const std::string_view file = R"({
      "players": {
        "ann": {"name": "ann", "team": "t1"},
        "bob": {"name": "bob", "team": ""},
        "carl": {"name": "carl", "team": "gone"},
        "dan": {"name": "dan", "team": "t3"}
      },
      "teams": {
        "t1": {"id": "t1", "leader": "ann", "members": ["ghost", "bob"], "invites": ["bob"]},
        "t2": {"id": "t2", "leader": "ghost", "members": ["ghost", "ann"]},
        "t3": {"id": "t3", "leader": "dan", "members": []},
        "t4": {"id": "other", "leader": "ghost", "members": ["ghost"], "invites": ["bob"]}
      }
    })";
    // An empty string means the file was read, so the loader accepts these contradictions and
    // leaves them to the rules. EXPECT is used because ASSERT macros cannot be used in a
    // constructor.
    EXPECT_EQ(readWorld(file, db), "");
  }
  Player& P(const std::string& name) { return db.Players.at(name); }

  DB db;
  CountingRandom rnd;
};

// Leaving goes by the caller's Team field, not by a search of the member lists. ann led t1 without
// being listed, so the lead passes to the first listed member, "ghost", although no such player
// exists.
TEST_F(InconsistentTeams, LeavingATeamThatDoesNotListTheCaller) {
  const std::string t2 = form(db.Teams.at("t2"));
  ASSERT_TRUE(teamLeave(db, P("ann")).ok());
  EXPECT_EQ(P("ann").Team, "");
  EXPECT_EQ(form(db.Teams.at("t1")),
            R"({"id":"t1","leader":"ghost","members":["ghost","bob"],"invites":["bob"],"requests":null})");
  EXPECT_EQ(form(db.Teams.at("t2")), t2);  // the team that does list ann is left alone
}

// Whether a team closes depends on its list being empty after the leave, not on the caller having
// been in it. Four teams become three.
TEST_F(InconsistentTeams, AnEmptyTeamIsClosedWhenItsLeaderLeaves) {
  ASSERT_TRUE(teamLeave(db, P("dan")).ok());
  EXPECT_EQ(db.Teams.count("t3"), 0u);
  EXPECT_EQ(db.Teams.size(), 3u);
}

TEST_F(InconsistentTeams, ATeamStoredUnderAnotherKeyCanStillBeLeft) {
  ASSERT_TRUE(teamJoin(db, P("bob"), "t4").ok());
  // The player stores the key "t4", not the team's own id "other". Leaving looks the team up by
  // this value, so storing the id would leave bob unable to get out.
  EXPECT_EQ(P("bob").Team, "t4");
  ASSERT_TRUE(teamLeave(db, P("bob")).ok());
  EXPECT_EQ(db.Teams.at("t4").Members, List<std::string>{"ghost"});
}

// bob's Team field is empty, so he may join, but t1 already lists him. Only the field is set; a
// second entry would survive a later removal of one.
TEST_F(InconsistentTeams, JoiningATeamThatAlreadyListsTheCallerDoesNotCountThemTwice) {
  ASSERT_TRUE(teamJoin(db, P("bob"), "t1").ok());
  EXPECT_EQ(db.Teams.at("t1").Members, (List<std::string>{"ghost", "bob"}));
  EXPECT_EQ(P("bob").Team, "t1");
}

// A Team value that names no team still counts as being in one for teamCreate, while teamLeave
// finds nothing to leave. The unchanged world also shows that looking up "gone" does not create
// it.
TEST_F(InconsistentTeams, APlayerNamingAMissingTeamIsRefusedPlainly) {
  const std::string before = serializeWorld(db);
  EXPECT_EQ(teamLeave(db, P("carl")).text(), kTeamNone);
  EXPECT_EQ(teamCreate(db, P("carl"), rnd).text(), kTeamAlreadyIn);
  EXPECT_EQ(teamAccept(db, P("carl"), &P("bob")).text(), kTeamRequestInvalid);
  EXPECT_EQ(serializeWorld(db), before);
}

}  // namespace
}  // namespace vrd
