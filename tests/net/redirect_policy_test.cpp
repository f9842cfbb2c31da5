// Where a redirect leads: every Location form resolved against the address
// that was requested, and the answers that are refused.
#include "net/redirect_policy.h"

#include <gtest/gtest.h>

#include "testing/row_name.h"

namespace kestrel::redirect {
namespace {

struct ResolveRow {
  const char* name;
  // The address that was requested, which fills in whatever location leaves out.
  std::string from;
  std::string location;
  Verdict verdict;
  std::string target;  // for kFollow
};

// Prints the name alone, which keeps the control and non-ASCII bytes of some locations out of the
// printed parameter.
void PrintTo(const ResolveRow& row, std::ostream* os) { *os << row.name; }

class ResolveTest : public ::testing::TestWithParam<ResolveRow> {};

// The output starts as "unchanged" to check both halves of the contract: kFollow replaces it, and
// each refusal leaves the caller's string as it was.
TEST_P(ResolveTest, GivesTheNextAddress) {
  const ResolveRow& row = GetParam();
  std::string target = "unchanged";
  EXPECT_EQ(Resolve(row.from, row.location, target), row.verdict);
  EXPECT_EQ(target, row.verdict == Verdict::kFollow ? row.target : "unchanged");
}

// Port, two folders, file name and query are all present, so a row shows which of them survive.
// For "g.dat" everything after the last slash of the path goes, the query included, and the port
// stays.
const std::string kFrom = "http://cdn.example:8080/rel/sub/f.dat?v=1";

// Dot segments are folded after joining: "../other/./g.dat?x" on /rel/sub/ drops sub, adds other
// and skips the dot, giving /rel/other/g.dat?x. Surplus ".." stops at the root. An address with no
// path gains "/", so there is always a target to request. The fragment goes before the blanks are
// trimmed, which is why "/g.dat #x" leaves no blank and "#x" alone counts as no Location. Schemes
// compare in any letter case but are passed on as written, and "//host" takes the scheme of the
// requested address.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResolveTest,
    ::testing::Values(
        ResolveRow{"absolute", kFrom, "http://other/x/y.dat", Verdict::kFollow,
                   "http://other/x/y.dat"},
        ResolveRow{"absolute_with_port_and_query", kFrom, "http://o:81/y?a=b", Verdict::kFollow,
                   "http://o:81/y?a=b"},
        ResolveRow{"absolute_without_path", kFrom, "http://other", Verdict::kFollow,
                   "http://other/"},
        ResolveRow{"absolute_query_without_path", kFrom, "http://other?q", Verdict::kFollow,
                   "http://other/?q"},
        ResolveRow{"scheme_in_any_case", kFrom, "HTTPS://o/y", Verdict::kFollow, "HTTPS://o/y"},
        ResolveRow{"http_to_https", kFrom, "https://o/y", Verdict::kFollow, "https://o/y"},
        ResolveRow{"https_to_https", "https://a/x", "https://b/y", Verdict::kFollow, "https://b/y"},
        ResolveRow{"absolute_path", kFrom, "/top/g.dat", Verdict::kFollow,
                   "http://cdn.example:8080/top/g.dat"},
        ResolveRow{"relative_path", kFrom, "g.dat", Verdict::kFollow,
                   "http://cdn.example:8080/rel/sub/g.dat"},
        ResolveRow{"relative_with_dots", kFrom, "../other/./g.dat?x", Verdict::kFollow,
                   "http://cdn.example:8080/rel/other/g.dat?x"},
        ResolveRow{"dots_above_the_root", kFrom, "../../../../g", Verdict::kFollow,
                   "http://cdn.example:8080/g"},
        ResolveRow{"dots_in_absolute_path", kFrom, "/a/b/../c/.", Verdict::kFollow,
                   "http://cdn.example:8080/a/c/"},
        ResolveRow{"query_only", kFrom, "?v=2", Verdict::kFollow,
                   "http://cdn.example:8080/rel/sub/f.dat?v=2"},
        ResolveRow{"scheme_relative", kFrom, "//mirror:90/m.dat", Verdict::kFollow,
                   "http://mirror:90/m.dat"},
        ResolveRow{"fragment_dropped", kFrom, "/g.dat#part", Verdict::kFollow,
                   "http://cdn.example:8080/g.dat"},
        ResolveRow{"blanks_trimmed", kFrom, " /g.dat \t", Verdict::kFollow,
                   "http://cdn.example:8080/g.dat"},
        ResolveRow{"blank_before_fragment", kFrom, "/g.dat #x", Verdict::kFollow,
                   "http://cdn.example:8080/g.dat"},
        // Code page 936 bytes pass unchanged, as in any configured address.
        ResolveRow{"non_ascii_bytes", kFrom, "/\xB8\xFC\xD0\xC2.dat", Verdict::kFollow,
                   "http://cdn.example:8080/\xB8\xFC\xD0\xC2.dat"},
        // An address without "//" is the client's own form: host first.
        ResolveRow{"from_without_scheme", "127.0.0.1:81/a/b", "c", Verdict::kFollow,
                   "127.0.0.1:81/a/c"},
        ResolveRow{"https_absolute_path_stays_https", "https://a/x/y", "/z", Verdict::kFollow,
                   "https://a/z"},
        ResolveRow{"https_scheme_relative_stays_https", "https://a/x", "//b/z", Verdict::kFollow,
                   "https://b/z"},
        ResolveRow{"https_to_http", "https://a/x", "http://a/x", Verdict::kHttpsToHttp, ""},
        ResolveRow{"https_to_http_any_case", "HTTPS://a/x", "Http://b/x", Verdict::kHttpsToHttp,
                   ""},
        ResolveRow{"empty", kFrom, "", Verdict::kNoLocation, ""},
        ResolveRow{"blank", kFrom, "  ", Verdict::kNoLocation, ""},
        ResolveRow{"fragment_only", kFrom, "#x", Verdict::kNoLocation, ""},
        ResolveRow{"other_scheme", kFrom, "ftp://o/y", Verdict::kOtherScheme, ""},
        ResolveRow{"javascript", kFrom, "javascript:alert(1)", Verdict::kOtherScheme, ""},
        ResolveRow{"http_without_slashes", kFrom, "http:/y", Verdict::kBadLocation, ""},
        ResolveRow{"no_host", kFrom, "http:///y", Verdict::kBadLocation, ""},
        ResolveRow{"scheme_relative_no_host", kFrom, "///y", Verdict::kBadLocation, ""},
        // A byte that would end the request line early never gets there.
        ResolveRow{"line_feed", kFrom, "/a\nHost:evil", Verdict::kBadLocation, ""},
        ResolveRow{"carriage_return", kFrom, "/a\rX", Verdict::kBadLocation, ""},
        ResolveRow{"delete_byte", kFrom, "/a\x7F", Verdict::kBadLocation, ""}),
    testing::RowName());

// 300, 304, 305 and 306 lie among the followed codes or next to them, so a plain range test on 3xx
// would not do. 0 is covered too, the value StatusCodeOf gives for a status it cannot read.
TEST(RedirectPolicy, FollowsTheFiveRedirectStatusesOnly) {
  for (int32_t status : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(status)) << status;
  for (int32_t status : {200, 300, 304, 305, 306, 309, 0, -1})
    EXPECT_FALSE(IsRedirectStatus(status));
}

// kFollow is left out because it is not a refusal. These texts are what a person gets to see
// through the client's GetProblem, so a new refusing Verdict needs its own text and a place in
// this list.
TEST(RedirectPolicy, EveryRefusalSaysWhy) {
  for (Verdict v :
       {Verdict::kNoLocation, Verdict::kBadLocation, Verdict::kOtherScheme, Verdict::kHttpsToHttp})
    EXPECT_STRNE(ProblemOf(v), "");
  // Looks for a part of the text only, so the words around it may change. The scripted-server
  // tests compare the texts of the other three refusals in full; their server is reached over
  // plain http, so this one is checked here.
  EXPECT_NE(std::string(ProblemOf(Verdict::kHttpsToHttp)).find("https to plain http"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrel::redirect
