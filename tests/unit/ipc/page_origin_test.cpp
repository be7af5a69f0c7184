/*
 * Builds a small table of brotli-compressed pages and takes requests through it: a path is
 * resolved to a file, the file is decompressed, and the answer gets its status and headers. HTML
 * answers also carry a content policy that includes script hashes, global ones and those of the
 * page itself. The last tests compose policies directly, without the table.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ipc/asset_lookup.hpp"
#include "ipc/content_policy.hpp"
#include "ipc/origin_response.hpp"

namespace tessellon::ipc {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small table shaped like the page build's: a document, a page under a folder, a script.
class PageTable : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, so the texts must stay above their
  // compressed forms, and those above the table built from them.
  const std::string document = "<!doctype html><title>app</title>";
  const std::string docs_page = "<p>docs</p>";
  const std::string script = std::string(5000, 'x') + "console.log(1)";
  std::vector<std::uint8_t> document_br = brotli(document);
  std::vector<std::uint8_t> docs_br = brotli(docs_page);
  std::vector<std::uint8_t> script_br = brotli(script);
  // Must stay undecodable, since the test of corrupt files expects an error and a 500 from it.
  std::vector<std::uint8_t> broken_br = {0x1b, 0xff, 0xff};
  std::array<PageAsset, 4> files{{
      {"/index.html", "text/html; charset=utf-8", document_br, document.size()},
      {"/docs/index.html", "text/html; charset=utf-8", docs_br, docs_page.size()},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8", script_br, script.size()},
      {"/broken.css", "text/css; charset=utf-8", broken_br, 10},
  }};
  // The global hash goes to each HTML page, while the entry in pages ties the BOOT hash to
  // /index.html alone. The different names let a test see which of them reached a policy.
  std::array<std::string_view, 1> global{"'sha256-GLOBAL='"};
  std::array<std::string_view, 1> index_own{"'sha256-BOOT='"};
  std::array<PageHashes, 1> pages{{{"/index.html", index_own}}};
  PageAssets assets{files, global, pages};
};

// This look-up has no fallbacks: a change of case, a missing leading slash or an extra trailing
// one gives null. The fallbacks belong to resolve_asset.
TEST_F(PageTable, LookUpIsExactByteForByte) {
  EXPECT_NE(find_asset(assets, "/index.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "/INDEX.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "index.html"), nullptr);
  EXPECT_EQ(find_asset(assets, "/index.html/"), nullptr);
}

// An unknown path resolves to the document instead of failing, so a mistyped asset path is
// answered with HTML. Matching stays case-sensitive, which is why "/ASSETS/index-abc.js" ends at
// the document too.
TEST_F(PageTable, RequestPathsFallBackToTheDocument) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js/", "/assets/index-abc.js"},  // one trailing "/" dropped
      {"/index", "/index.html"},                          // ".html" appended
      {"/docs", "/docs/index.html"},                      // "/index.html" appended
      {"/docs/", "/docs/index.html"},
      {"/nothing/here.png", "/index.html"},  // anything else is the document
      {"/ASSETS/index-abc.js", "/index.html"},
  };
  for (const Case& c : cases) {
    const PageAsset* asset = resolve_asset(assets, c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->path, c.key) << c.path;
  }
}

TEST_F(PageTable, NoDocumentMeansNotFound) {
  // Keeps only the third entry, the script, so that the last fallback finds no /index.html.
  PageAssets only_script{std::span(files).subspan(2, 1), global, {}};
  EXPECT_EQ(resolve_asset(only_script, "/missing"), nullptr);
  EXPECT_EQ(serve_page_request(only_script, "/missing").status, 404);
}

TEST_F(PageTable, DecodesEveryRequestAfresh) {
  auto first = decode_asset(files[2]);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, script);
  auto second = decode_asset(files[2]);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, script);
  // Both results are alive here, so different addresses prove two separate buffers and not one
  // shared copy.
  EXPECT_NE(first->data(), second->data());
}

TEST_F(PageTable, CorruptFilesFailWithTheirPath) {
  auto broken = decode_asset(files[3]);
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("/broken.css"), std::string::npos);
  EXPECT_EQ(serve_page_request(assets, "/broken.css").status, 500);

  // Half a stream with the full size still declared: the decoder must report an error, not return
  // the part it could read.
  auto cut = document_br;
  cut.resize(cut.size() / 2);
  PageAsset truncated{"/cut.html", "text/html", cut, document.size()};
  EXPECT_FALSE(decode_asset(truncated).has_value());
}

// Returns a marker for a missing header, so that it cannot be mistaken for one sent with an empty
// value. Names are compared with their exact case.
std::string header(const OriginResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST_F(PageTable, HtmlAnswersCarryThePolicyWithTheirHashes) {
  const OriginResponse index = serve_page_request(assets, "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, document);
  EXPECT_EQ(header(index, "Content-Type"), "text/html; charset=utf-8");
  const std::string policy = header(index, "Content-Security-Policy");
  // The global hash comes before the page's own, and both follow the directive's existing sources.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-GLOBAL=' 'sha256-BOOT='"), std::string::npos)
      << policy;

  // Another page gets the global hash only; a script gets a content type and no policy.
  const std::string docs_policy =
      header(serve_page_request(assets, "/docs"), "Content-Security-Policy");
  // The semicolon straight after the hash shows that no other source follows it.
  EXPECT_NE(docs_policy.find("script-src 'self' 'sha256-GLOBAL=';"), std::string::npos);
  EXPECT_EQ(docs_policy.find("BOOT"), std::string::npos);
  const OriginResponse js = serve_page_request(assets, "/assets/index-abc.js");
  EXPECT_EQ(header(js, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(header(js, "Content-Security-Policy"), "<absent>");
  // No other origin may read the app's files.
  EXPECT_EQ(header(index, "Access-Control-Allow-Origin"), "<absent>");
  EXPECT_EQ(header(js, "Access-Control-Allow-Origin"), "<absent>");
}

TEST(ContentPolicy, ComposesDirectivesInOrderWithHashesOnScriptSrc) {
  const PolicyDirective policy[] = {
      {"default-src", "'self'"}, {"script-src", "'self'"}, {"object-src", "'none'"}};
  const std::string_view hashes[] = {"'sha256-a='", "'sha256-b='"};
  EXPECT_EQ(compose_policy(policy, hashes),
            "default-src 'self'; script-src 'self' 'sha256-a=' 'sha256-b='; object-src 'none'");
  EXPECT_EQ(compose_policy(policy, {}), "default-src 'self'; script-src 'self'; object-src 'none'");

  // Without a script-src to extend, the hashes get a new directive at the end, which holds them
  // alone and does not take over 'self' from default-src.
  const PolicyDirective no_script[] = {{"default-src", "'self'"}};
  EXPECT_EQ(compose_policy(no_script, hashes), "default-src 'self'; script-src 'sha256-a=' 'sha256-b='");
}

TEST(ContentPolicy, ProductionRefusesInlineScriptsFramesAndTheDevServer) {
  const std::string policy = compose_policy(production_policy(), {});
  // The closing semicolon matters: it shows that 'self' is the only source, so 'unsafe-inline'
  // cannot be there either.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("ws://localhost:1420"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  // Finding the address in the development policy shows that the search above looks for the right
  // text.
  EXPECT_NE(compose_policy(development_policy(), {}).find("ws://localhost:1420"),
            std::string::npos);
}

}  // namespace
}  // namespace tessellon::ipc
