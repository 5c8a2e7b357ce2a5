// Writes tests/rss/fixtures/url_cases.json: link texts resolved against
// feed addresses by Node's URL (the URL standard's reference behaviour), the
// expected values of the feed reader's link resolution.
//   node tools/url_cases/gen_url_cases.js > tests/rss/fixtures/url_cases.json
const cases = [
  // [input, base]
  ["/news/1", "https://forum.example.com/forum/32-news.xml/"],
  ["HTTPS://EXAMPLE.COM", null],
  ["HTTP://Example.COM:80/a/../b/./c", null],
  ["https://example.com:443/x?y#z", null],
  ["https://example.com:8443", null],
  ["news/2?x=1", "https://forum.example.com/forum/32-news.xml/"],
  ["../up", "https://forum.example.com/a/b/c"],
  ["../../../../up", "https://forum.example.com/a/b"],
  ["?only=query", "https://forum.example.com/a/b?old#frag"],
  ["#only-fragment", "https://forum.example.com/a/b?old#frag"],
  ["//other.example.org/p", "https://forum.example.com/a"],
  ["\\\\other.example.org\\p\\q", "https://forum.example.com/a"],
  ["  https://example.com/with spaces/ and\ttab  ", null],
  ["https://example.com/a b?c d#e f", null],
  ["https://example.com/\u00e9t\u00e9?q=\u00e9#\u00e9", null],
  ["https://user:p@ss@example.com/", null],
  ["https://b\u00fccher.example/", null],
  ["https://EXAMPLE.com./", null],
  ["http://0x7f.1/", null],
  ["http://127.0.0.1:8080/feed", null],
  ["http://[::1]:8080/", null],
  ["http://[2001:DB8:0:0:0:0:0:1]/", null],
  ["http://[::ffff:192.168.0.1]/", null],
  ["http://256.256.256.256/", null],
  ["mailto:someone@example.com", null],
  ["javascript:alert(1)", null],
  ["data:text/html,<b>x</b>", null],
  ["urn:isbn:0451450523", null],
  ["foo://host/path/../x", null],
  ["https://example.com/%2e%2E/x", null],
  ["https://example.com/a/%2e/b", null],
  ["https://example.com/a?b='c'", null],
  ["foo://example.com/a?b='c'", null],
  ["https://example.com/{x}`y`", null],
  ["", "https://forum.example.com/a?b#c"],
  ["https://", null],
  ["https://exa mple.com/", null],
  ["http://example.com:99999/", null],
  ["not a url", "not a base either"],
  ["relative/path", null],
  ["file:///tmp/x/../y", null],
  ["https:example.com/path", "https://forum.example.com/a/b"],
  ["HTTPS:/other/path", "https://forum.example.com/a/b"],
  ["https://example.com/a/..", null],
  ["https://example.com/a/.", null],
];
const out = cases.map(([input, base]) => {
  let href = null;
  try {
    href = base === null ? new URL(input).href : new URL(input, base).href;
  } catch (e) {
    href = null;
  }
  return { input, base, href };
});
process.stdout.write(JSON.stringify(out, null, 1) + "\n");
