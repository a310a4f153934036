// The bounded store of matches waiting for the log event task.
#include "osinfo/logwatch/waiting_matches.h"

#include <gtest/gtest.h>

namespace ostrel::osinfo {
namespace {

std::vector<std::string> Items(WaitingMatches<std::string>& w) {
  std::vector<std::string> out;
  for (auto& [name, item] : w.Take()) out.push_back(name + ":" + item);
  return out;
}

TEST(WaitingMatches, TakesEverythingInTheOrderAddedAcrossNames) {
  WaitingMatches<std::string> w;
  EXPECT_TRUE(w.Add("a", "1", 10).empty());
  EXPECT_TRUE(w.Add("b", "2", 10).empty());
  EXPECT_TRUE(w.Add("a", "3", 10).empty());
  EXPECT_EQ(Items(w), (std::vector<std::string>{"a:1", "b:2", "a:3"}));
  EXPECT_EQ(w.Bytes(), 0u);
  EXPECT_TRUE(Items(w).empty());
}

TEST(WaitingMatches, EachBoundDropsTheOldest) {
  {
    WaitingMatches<std::string> w({.count_per_name = 2, .bytes_per_name = 1000, .bytes_total = 1000});
    w.Add("a", "1", 1);
    w.Add("a", "2", 1);
    EXPECT_EQ(w.Add("a", "3", 1), std::set<std::string>{"a"});
    EXPECT_EQ(Items(w), (std::vector<std::string>{"a:2", "a:3"}));
  }
  {
    WaitingMatches<std::string> w({.count_per_name = 100, .bytes_per_name = 250, .bytes_total = 1000});
    w.Add("a", "1", 100);
    w.Add("b", "x", 100);
    w.Add("a", "2", 100);
    EXPECT_EQ(w.Add("a", "3", 100), std::set<std::string>{"a"});  // a alone over its 250
    EXPECT_EQ(Items(w), (std::vector<std::string>{"b:x", "a:2", "a:3"}));
  }
  {
    // Over the total the name holding the most bytes gives up its oldest.
    WaitingMatches<std::string> w({.count_per_name = 100, .bytes_per_name = 1000, .bytes_total = 500});
    w.Add("big", "1", 200);
    w.Add("big", "2", 200);
    w.Add("small", "s1", 50);
    EXPECT_EQ(w.Add("small", "s2", 100), std::set<std::string>{"big"});
    EXPECT_LE(w.Bytes(), 500u);
    EXPECT_EQ(Items(w), (std::vector<std::string>{"big:2", "small:s1", "small:s2"}));
  }
  {
    // A single entry larger than a bound is kept: the newest always stays.
    WaitingMatches<std::string> w({.count_per_name = 100, .bytes_per_name = 10, .bytes_total = 10});
    w.Add("a", "old", 5);
    w.Add("a", "huge", 50);
    EXPECT_EQ(Items(w), (std::vector<std::string>{"a:huge"}));
  }
}

}  // namespace
}  // namespace ostrel::osinfo
