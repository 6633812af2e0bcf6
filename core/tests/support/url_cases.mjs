// Writes url_cases.json: inputs for the URL parser with the results of Node's URL, which
// follows the WHATWG URL standard. The table mixes generated combinations of every component
// with hand-picked inputs that have tripped parsers before.
//
//   node core/tests/support/url_cases.mjs            rewrites the fixture beside this script
//   node core/tests/support/url_cases.mjs --stdout   prints it instead (the ctest compares)
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// A fixed-seed generator, so the table is the same on every run.
let seed = 0x5eed1234;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const schemes = ["http", "https", "ws", "wss", "ftp", "file", "HTTP", "HtTpS", "foo", "web+demo", "a.b-c+d"];
const userinfos = [
  "",
  "user@",
  "user:pass@",
  ":pass@",
  "user:@",
  "@",
  "us er:pa ss@",
  "u%41:p%zz@",
  "a@b@",
  "a:b:c@",
  "ü:€@",
  'u;=[]^|`{}:x"<>@',
];
const domains = [
  "example.com",
  "EXAMPLE.COM",
  "a.b.c.d",
  "example.com.",
  "localhost",
  "LocalHost",
  "a",
  "exa_mple.com",
  "-a-.b-",
  "a..b",
  "ab--cd.com",
  "%41.com",
  "ex%2Ample.com",
  "a%2fb",
  "a%00b",
  "a b",
  "a<b",
  "a^b",
  "a|b",
  "a%b",
  "a*b&c",
  "bücher.de",
  "BÜCHER.de",
  "faß.de",
  "ＥＸＡＭＰＬＥ.com",
  "日本語.jp",
  "例え。テスト",
  "☃.net",
  "xn--nxasmq6b.com",
  "XN--NXASMQ6B.com",
  "xn--bcher-kva.de",
  "xn--a",
  "xn--",
  "xn--zz-.com",
  "xn--abc",
  "münchen.xn--bcher-kva.de",
  "παράδειγμα.δοκιμή",
  "пример.рф",
  "a\u200db.com",
  "\u0661.com",
  "a.\u0661",
  "%F0%9F%92%A9.com",
  "%ff.com",
];
const ipv4s = [
  "127.0.0.1",
  "2130706433",
  "0x7f000001",
  "0x7F.1",
  "0177.0.0.1",
  "0177.1",
  "127.1",
  "1.2.3",
  "1.2.65535",
  "1.16777215",
  "4294967295",
  "4294967296",
  "0xffffffff",
  "0x100000000",
  "256.0.0.1",
  "1.256.0.1",
  "1.2.3.256",
  "1.2.3.4.5",
  "1.2.3.4.",
  "1.2.3.4..",
  "0",
  "0x",
  "0x.0x.0",
  "00",
  "08",
  "09.1",
  "0x1g",
  "1.0x",
  "foo.1",
  "foo.0x1",
  "foo.09",
  "1.2.3.08",
  "999999999999999999999",
  "0000000000000000000000000001",
  "１２７.0.0.1",
  "127.0.0.1%2e",
  "%31%32%37.0.0.1",
];
const ipv6s = [
  "[::1]",
  "[::]",
  "[1:2:3:4:5:6:7:8]",
  "[1:0:0:0:0:0:0:8]",
  "[1::]",
  "[::8]",
  "[1:0:0:2:0:0:0:3]",
  "[0:0:1:0:0:1:0:0]",
  "[1:0::0:1]",
  "[ABCD:EF01::]",
  "[0001:0002::0003]",
  "[::ffff:1.2.3.4]",
  "[::1.2.3.4]",
  "[1:2:3:4:5:6:1.2.3.4]",
  "[1:2:3:4:5:6:7:1.2.3.4]",
  "[::1.2.3]",
  "[::1.2.3.4.5]",
  "[::1.2.3.04]",
  "[::1.2.3.256]",
  "[::1.2..3]",
  "[1:2:3:4:5:6:7:8:9]",
  "[1:2:3:4:5:6:7]",
  "[1:::2]",
  "[1::2::3]",
  "[:1]",
  "[1:]",
  "[12345::]",
  "[::g]",
  "[fe80::1%25eth0]",
  "[::1",
  "[]",
  "[[::1]]",
  "[::1]x",
];
const ports = [
  "",
  ":",
  ":80",
  ":443",
  ":21",
  ":8080",
  ":0",
  ":00080",
  ":65535",
  ":65536",
  ":99999999999",
  ":8a",
  ":-1",
  ": 1",
];
const paths = [
  "",
  "/",
  "/a/b/c",
  "/a/./b",
  "/a/../b",
  "/a/b/..",
  "/a/b/.",
  "/../../x",
  "/a/%2e/b",
  "/a/%2E%2e/b",
  "/a/.%2E",
  "/a/%2e.",
  "/a/..%2f",
  "//a//b",
  "\\a\\b\\..\\c",
  "/ä/€/😀",
  '/a b/c"d<e>f`g{h}i^j|k',
  "/%zz/%41%",
  "/a;b=c,d",
  "/C:/x",
  "/C|/x/../..",
  "/c:",
  "/./C:/x",
  "/..",
  "/a/b/../../../c",
  "/\u0000\u001f\u007f",
  "/%2e%2e/x",
  "/.../x",
  "/a'b",
];
const queries = ["", "?", "?a=b&c=d", "?a b'c\"d<e>f`g#h", "?ä€", "?%zz%41", "??", "?a\\b/c", "?{}|^"];
const fragments = ["", "#", "#frag", '#a b"c<d>e`f', "#ä", "#%zz", "##", "#a?b#c", "#{}|^'"];

const cases = [];
const seen = new Set();
function add(input, base = null) {
  const key = JSON.stringify([input, base]);
  if (seen.has(key)) return;
  seen.add(key);
  cases.push({ input, base });
}

// Absolute URLs: every host form with random company for the other parts.
const hosts = [...domains, ...ipv4s, ...ipv6s];
for (const host of hosts) {
  for (let n = 0; n < 12; ++n) {
    const scheme = pick(schemes);
    const slashes = pick(["//", "//", "//", "/", "", "///", "\\\\", "/\\"]);
    add(scheme + ":" + slashes + pick(userinfos) + host + pick(ports) + pick(paths) + pick(queries) + pick(fragments));
  }
  for (const scheme of ["http", "foo", "file"]) add(scheme + "://" + host + "/");
}
// Every port and userinfo form on special and non-special schemes.
for (const scheme of schemes) for (const port of ports) add(scheme + "://host" + port + "/p");
for (const scheme of ["http", "foo", "file"])
  for (const userinfo of userinfos) add(scheme + "://" + userinfo + "host/p");
// Paths, queries and fragments on each kind of URL.
for (const prefix of ["http://h", "https://u@h:1", "foo://h", "foo:", "foo:/", "file://", "file:///", "file://h"]) {
  for (const path of paths) {
    add(prefix + path);
    add(prefix + path + pick(queries) + pick(fragments));
  }
  for (const query of queries) add(prefix + "/p" + query);
  for (const fragment of fragments) add(prefix + "/p" + fragment);
}
// Opaque paths.
for (const text of [
  "mailto:a@b.c",
  "data:text/plain,a b",
  "javascript:alert(1)",
  "sc:\\../",
  "sc: a b ",
  "sc:a\u0001\u007f€",
]) {
  add(text);
  add(text + "?q r");
  add(text + "#f g");
}

// Relative references against a set of bases.
const bases = [
  "http://a/b/c/d;p?q",
  "https://user:pass@example.com:8443/dir/file.html?x#y",
  "http://[::1]:8080/a/",
  "file:///C:/dir/file",
  "file://host/share/dir/file",
  "file:///home/u/f",
  "foo://h/a/b",
  "foo:/a/b",
  "foo:a/b",
  "data:text/plain,hi",
  "ftp://f/a",
];
const references = [
  "",
  "g",
  "./g",
  "g/",
  "/g",
  "//g",
  "?y",
  "g?y",
  "#s",
  "g#s",
  "g?y#s",
  ";x",
  "g;x",
  ".",
  "./",
  "..",
  "../",
  "../g",
  "../..",
  "../../",
  "../../g",
  "../../../g",
  "../../../../g",
  "/./g",
  "/../g",
  "g.",
  ".g",
  "g..",
  "..g",
  "./../g",
  "./g/.",
  "g/./h",
  "g/../h",
  "g;x=1/./y",
  "g;x=1/../y",
  "g?y/./x",
  "g#s/../x",
  "http:g",
  "https:g",
  "foo:g",
  "file:g",
  "http:/g",
  "http://g",
  "\\g",
  "\\\\g\\h",
  "/\\g",
  "C:/x",
  "C|/x",
  "/C:/x",
  "//C:/x",
  "file:C:/x",
  "file:/C|/x",
  "file:..",
  "file://localhost/x",
  "..\\..\\x",
  "%2e%2E/g",
  " g ",
  "g\t\nh",
  "::",
  "a:b",
  "?",
  "#",
  "//",
  "///",
  "////x",
  "//u:p@h:99/x",
  "//[::1]/x",
  "//0x7f.1/",
  "ü",
];
for (const base of bases) for (const reference of references) add(reference, base);

// Hand-picked inputs.
const tricky = [
  "  http://example.com/  ",
  "\u0000\u001f http://example.com/ \u0001",
  "ht\ttp://ex\nample.com/a\rb",
  "http://a:b@c:d@e/",
  "http://a@b@c/",
  "http:/\\/a/b",
  "http:\\\\a\\b",
  "http:a",
  "http:/a",
  "http:",
  "http://",
  "http:///",
  "http://@/",
  "http://@a",
  "http://a@",
  "http://:80",
  "http://:80/",
  "http://a:/",
  "http://a:b/",
  "http://user:@a/",
  "http://:pass@a/",
  "http://%zz/",
  "http://%/",
  "http://a%2Fb/",
  "http://[::1]:/",
  "http://[::1]:80/",
  "http://[::1]a/",
  "http://a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z/",
  "http://" + "a".repeat(63) + ".com/",
  "http://" + "a".repeat(64) + ".com/",
  "http://" + "a.".repeat(130) + "com/",
  "http://0x7f.0.0.1:8080/",
  "http://1.2.3.4.example/",
  "http://example.1/",
  "http://example.0x/",
  "http://example.08/",
  "https://example.com:443/",
  "https://example.com:80/",
  "ws://example.com:80/",
  "wss://example.com:443/",
  "ftp://example.com:21/",
  "ftp://example.com:22/",
  "foo://example.com:80/",
  "foo://",
  "foo:///",
  "foo://a b/",
  "foo://a%20b/",
  "foo://a<b/",
  "foo://ÄB/",
  "foo://[::1]:80/",
  "foo://[1:2]/",
  "foo://:80/",
  "foo://@/",
  "foo:/.//a",
  "foo:/..//a",
  "foo://h/..//a",
  "foo:",
  "foo:#",
  "foo:?",
  "foo:a b ?c",
  "foo:a b #c",
  "web+demo:/.//not-a-host/",
  "javascript:alert(1)",
  "blob:https://example.com/uuid",
  "file:",
  "file:/",
  "file:.",
  "file:..",
  "file:/..",
  "file:c:\\foo\\bar",
  "file:C|/foo",
  "file:///C|/foo/../../..",
  "file:///C:/..",
  "file://C:/x",
  "file://C|/x",
  "file:///c:",
  "file://localhost/x",
  "file://LOCALHOST/x",
  "file://localhost:80/x",
  "file://a:80/x",
  "file://user@host/x",
  "file://%41/x",
  "file://[::1]/x",
  "file://127.1/x",
  "file://ü/x",
  "file:///a/?q#f",
  "file:////x",
  "file:/\\x",
  "FILE://HOST/X",
  "http://example.com/?a=b c'd",
  "foo://example.com/?a=b c'd",
  "http://example.com/#a b c",
  "http://example.com/a%2Fb",
  "http://example.com/%2e%2E",
  "http://example.com/a/%2e%2",
  "http://example.com/\u00a0",
  "http://example.com/\ud83d\ude00?\ud83d\ude00#\ud83d\ude00",
  "http://example.com\\a\\b",
  "http://example.com?x",
  "http://example.com#x",
  "HTTP://EXAMPLE.COM/PATH",
  "http://ex@mple.com@host/",
  "http://example.com:0000000000000000080/",
  "http://0/",
  "http://0.0.0.0/",
  "http://255.255.255.255/",
  "http://[0:0:0:0:0:ffff:7f00:1]/",
  "http://[::ffff:127.0.0.1]/",
  "http://[0::0]/",
  "http://[1:0:0:1:0:0:0:1]/",
  "http://[1:0:0:0:1:0:0:1]/",
  "https://xn--ls8h.la/",
  "https://💩.la/",
  "https://a\u00adb.com/",
  "https://a\u200bb.com/",
  "https://a\ufeffb.com/",
  "https://\u3002/",
  "https://a\uff0eb/",
  "https://\u2488.com/",
  "https://xn--1ug.com/",
  "https://i\u0307.com/",
  "https://İ.com/",
  "https://ß.com/",
  "https://ς.com/",
  "https://a.b\u0301c/",
  "https://\u0301a.com/",
  "https://www.xn--0zwm56d.com/",
  "https://xn--ab--.com/",
  "https://ab--.com/",
  "https://1.2.3.4%2E/",
  "https://%E2%98%83.net/",
  "a",
  "//a",
  "/a",
  "?a",
  "#a",
  "",
  " ",
  ":",
  "1http://a/",
  "+http://a/",
  "h+t-t.p://a/",
  "ht%74p://a/",
  "http://\uff05\uff14\uff11.com/",
  "http://\u00ad/",
  "http://a.\u00ad.b/",
  "http://ÄB.Example/",
  "http://[::127.0.0.1]/",
  "http://[0:0:0:0:0:0:13.1.68.3]/",
  "http://[::1.2.3.4x]/",
  "http://[1:2:3:4:5:6:7::]/",
  "http://[::2:3:4:5:6:7:8]/",
  "http://0x7f.0x00.0x00.0x01/",
  "http://0x7f.00000.00000.00001/",
  "http://1.2.3.4%00/",
  "http://%zz.com/",
  "http://a.b.c.0x/",
  "http://%30%78%37%66.1/",
  "https://example.com/%zz%2/%",
  "https://example.com/a/b/c/../../../../..",
  "https://example.com/a/b\\..\\..\\c",
  "https://example.com:/",
  "https://user:pa:ss@example.com/",
  "https://us\u0000er@example.com/",
  "sc://\u00ff/",
  "sc://%/",
  "sc://a%zz/",
  "sc://@h:1/",
  "sc://h:1:2/",
  "sc://[::1/",
  "sc:/a/b/../../..",
  "sc://h/a/../../b",
  "file://host/C:/a/../..",
  "file:///C:/a/../../..",
  "file:/C|\\x",
  "file:\\\\host\\share\\f",
  "file://loCALhost/",
  "file://localhost.example/",
  "file://[1::2]:80/",
  "http://xn--bsher.\u00fc/",
  "http:xn--bsher.y..Ab\u3002.q.gy../",
  "http://xn--bcher-kva.\u00fc/",
  "http://example.com/^",
  "http://example.com/a^b/%5E?^#^",
  "foo://h/^x",
  "foo:a b?c",
  "foo:a b#c",
  "foo:a  ?c",
  "foo:a b c#d e",
  "http://☃/",
  "http://%e2%98%83/",
  "http://xn--n3h/",
  "http://XN--N3H.net/",
  "https://xn--ls8h.la/a",
  "http://xn--9hb.com/",
  "http://xn--zz-.com/",
  "http://xn--a.com/",
  "http://a.xn--/",
  "http://xn--ab-cd-.com/",
  "http://-xn--nxasmq6b.com/",
  "http://a-.b-/",
  "http://ab--c.de/",
  "http://\u0661\u0662.com/",
  "http://a\u0661.com/",
  "http://\u05d0\u05d1.com/",
  "http://a.\u05d0b/",
  "http://a\u200cb.com/",
  "http://\u0628\u200c\u0628.com/",
  "http://b\u00fccher." + "a".repeat(250) + "/",
];
for (const input of tricky) add(input);
for (const [input, base] of [
  ["#x", "mailto:a@b"],
  ["?x", "mailto:a@b"],
  ["x", "mailto:a@b"],
  ["", "mailto:a@b#f"],
  ["#", "data:a,b?q#f"],
  ["//x", "foo:a"],
  ["/x", "file://host/a/b"],
  ["C:", "file:///D:/a/b"],
  ["/", "file:///D:/a/b"],
  ["//", "file:///D:/a/b"],
  ["x", "file:///D:/a/b"],
  ["..", "file:///D:/"],
  ["file:x", "file:///D:/a/b"],
  ["http:x", "https://h/a"],
  ["x", "not a url"],
  ["x", "http://[::1"],
]) {
  add(input, base);
}

// Random splices of the component lists, for combinations no list above spells out.
while (cases.length < 5000) {
  const scheme = pick(schemes);
  if (random() < 0.25) {
    add(pick(references) + pick(queries) + pick(fragments), pick(bases));
    continue;
  }
  add(
    scheme +
      ":" +
      pick(["//", "//", "/", ""]) +
      pick(userinfos) +
      pick(hosts) +
      pick(ports) +
      pick(paths) +
      pick(paths) +
      pick(queries) +
      pick(fragments),
  );
}

function describe({ input, base }) {
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return { input, base, href: null };
  }
  return {
    input,
    base,
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    origin: url.origin,
  };
}

const lines = cases.map((c) => "  " + JSON.stringify(describe(c)));
const text = `{\n"ada": ${JSON.stringify(process.versions.ada)},\n"cases": [\n${lines.join(",\n")}\n]\n}\n`;
if (process.argv.includes("--stdout")) {
  process.stdout.write(text);
} else {
  writeFileSync(join(dirname(fileURLToPath(import.meta.url)), "url_cases.json"), text);
}
