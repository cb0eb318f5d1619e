// Full-text indexing and search of message plaintext.

#include "store_fixture.h"

namespace hushlane::db::testing {
namespace {

// Fixture whose index helper sends one message to the store with a fixed sender name "Alice", so
// each test varies only the id, the body and the timestamp.
class Search : public StoreTest {
 protected:
  // The timestamp defaults to 1, and only tests that check a hit's fields pass their own, such as
  // 77 below. An ASSERT_EQ inside a void helper returns from the helper only, so a failed index
  // does not stop the calling test.
  void index(const std::string& id, const std::string& body, std::int64_t timestamp = 1) {
    ASSERT_EQ(ok("db_index_message", {{"message",
                                       {{"messageId", id},
                                        {"plaintextBody", body},
                                        {"senderName", "Alice"},
                                        {"timestamp", timestamp}}}}),
              Json(nullptr));
  }
};

// Two bodies contain "apple". "strong" is three apples in three words and "weak" has one apple
// among many words, so "strong" must rank first. "none" has no match, which gives exactly two
// hits.
TEST_F(Search, HitsCarryMarkedSnippetsBestRankFirst) {
  index("weak", "one apple among many other words about the orchard and its trees");
  index("strong", "apple apple apple", 77);
  index("none", "nothing to see");
  const Json hits = ok("db_search_messages", {{"query", "apple"}});
  ASSERT_EQ(hits.size(), 2u);
  // Comparing the whole dump also fixes the key order and shows that each matched token is wrapped
  // in its own mark tags.
  EXPECT_EQ(hits[0].dump(),
            R"({"messageId":"strong","snippet":"<mark>apple</mark> <mark>apple</mark> )"
            R"(<mark>apple</mark>","senderName":"Alice","timestamp":77})");
  EXPECT_EQ(hits[1]["messageId"], "weak");
}

TEST_F(Search, LongBodiesAreCutToThirtyTwoTokens) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "word" + std::to_string(i) + " ";
  // The body is 100 words, then "needle", then the same 100 words again, 201 tokens in all. The
  // snippet must be cut on both sides, which the leading and trailing ellipses show.
  index("long", body + "needle " + body);
  const std::string snippet = ok("db_search_messages", {{"query", "needle"}})[0]["snippet"];
  EXPECT_EQ(snippet.rfind("...", 0), 0u) << snippet;
  EXPECT_TRUE(snippet.ends_with("...")) << snippet;
  EXPECT_NE(snippet.find("<mark>needle</mark>"), std::string::npos);
  int tokens = 0;
  // Spaces stand in for token boundaries: n spaces separate n+1 tokens, so the snippet holds at
  // most 32.
  for (char c : snippet) tokens += c == ' ';
  EXPECT_LE(tokens + 1, 32) << snippet;
}

TEST_F(Search, IndexingAnIdAgainReplacesItsEntry) {
  index("m1", "draft wording");
  index("m1", "final wording");
  // The second index of "m1" must drop the first text completely: "draft" finds nothing, and
  // "wording" finds one hit, not two.
  EXPECT_EQ(ok("db_search_messages", {{"query", "draft"}}), Json::array());
  EXPECT_EQ(ok("db_search_messages", {{"query", "wording"}}).size(), 1u);
}

TEST_F(Search, LimitDefaultsToFifty) {
  // Sixty identical matches exceed the default. A null limit must act like an absent one, and an
  // explicit 5 must be honoured.
  for (int i = 0; i < 60; ++i) index("m" + std::to_string(i), "common term");
  EXPECT_EQ(ok("db_search_messages", {{"query", "common"}}).size(), 50u);
  EXPECT_EQ(ok("db_search_messages", {{"query", "common"}, {"limit", nullptr}}).size(), 50u);
  EXPECT_EQ(ok("db_search_messages", {{"query", "common"}, {"limit", 5}}).size(), 5u);
}

TEST_F(Search, MalformedQueriesFailAsSearchErrors) {
  index("m1", "some text");
  // An unbalanced quote, a bare operator and SQL-like text are all invalid search syntax. Each
  // must come back as an error carrying the search prefix, never as results.
  for (const char* query : {"\"unbalanced", "AND", "') OR 1=1 --"}) {
    SCOPED_TRACE(query);
    const std::string text = error("db_search_messages", {{"query", query}});
    // rfind(prefix, 0) can only match at position 0, so comparing it with 0 tests that the text
    // starts with the prefix.
    EXPECT_EQ(text.rfind("search query failed: ", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace hushlane::db::testing
