// A release server of our own on 127.0.0.1 for the updater's desktop tests: an Ed25519 key
// made for the run, minisign signature files built here, one manifest and one payload.
// A release's trusted comment names its version and platform beside minisign's own fields, as
// the release signing does (README, "Updates").
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { createServer } from "node:http";
import { machine } from "node:os";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const PLATFORM = `linux-${machine()}`;

export class SigningKey {
  constructor(keyId = randomBytes(8)) {
    this.keyId = Buffer.from(keyId);
    const { publicKey, privateKey } = generateKeyPairSync("ed25519");
    this.privateKey = privateKey;
    this.rawPublic = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  }

  /** The configured form: the base64 of the whole minisign public-key file. */
  configuredPublicKey() {
    const line = b64(Buffer.concat([Buffer.from("Ed"), this.keyId, this.rawPublic]));
    return b64(`untrusted comment: minisign public key\n${line}\n`);
  }

  /**
   * A prehashed ("ED") minisign signature file over `payload`, naming `keyId`, signed as the
   * release `version` for `platform`.
   */
  signatureFile(payload, { keyId = this.keyId, version = "0.3.0", platform = PLATFORM } = {}) {
    const digest = createHash("blake2b512").update(payload).digest();
    const signature = sign(null, digest, this.privateKey);
    const comment = `timestamp:1\tfile:yorl\tversion:${version}\tplatform:${platform}`;
    const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), this.privateKey);
    return (
      "untrusted comment: signature from minisign secret key\n" +
      `${b64(Buffer.concat([Buffer.from("ED"), Buffer.from(keyId), signature]))}\n` +
      `trusted comment: ${comment}\n${b64(global)}\n`
    );
  }
}

export async function startUpdateServer() {
  let manifest = "{}";
  // When set, the manifest answers this status instead.
  let manifestStatus = null;
  let payload = Buffer.alloc(0);
  // When set, the payload's connection closes after this many of its bytes.
  let cutAfter = null;
  // Downloads of the trickling package that are still open.
  let trickling = 0;
  const server = createServer((request, response) => {
    if (request.url === "/latest.json" && manifestStatus !== null) {
      response.writeHead(manifestStatus, { "content-type": "text/html" });
      response.end("<html>unavailable</html>");
    } else if (request.url === "/latest.json") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(manifest);
    } else if (request.url === "/yorl-next" && cutAfter !== null) {
      // The whole length announced, a part of it sent, then the connection closed.
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": payload.length });
      response.write(payload.subarray(0, cutAfter), () => response.destroy());
    } else if (request.url === "/yorl-next") {
      response.writeHead(200, { "content-type": "application/octet-stream", "content-length": payload.length });
      response.end(payload);
    } else if (request.url === "/trickle") {
      // One byte every 200 ms for as long as the client stays.
      trickling += 1;
      response.writeHead(200, { "content-type": "application/octet-stream" });
      const timer = setInterval(() => response.write("x"), 200);
      response.on("close", () => {
        clearInterval(timer);
        trickling -= 1;
      });
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    endpoint: `${base}/latest.json`,
    /** Offers `version` with `served` as its payload and `signatureFile` as its signature. */
    publish(version, served, signatureFile, { trickle = false, cut = null } = {}) {
      manifestStatus = null;
      cutAfter = cut;
      payload = Buffer.from(served);
      const url = `${base}/${trickle ? "trickle" : "yorl-next"}`;
      manifest = JSON.stringify({
        version,
        notes: "### Improved\n- Faster",
        pub_date: "2026-11-01T00:00:00Z",
        platforms: { [PLATFORM]: { url, signature: b64(signatureFile) } },
      });
    },
    /** Answers the manifest with `status` until the next `publish`. */
    failManifest(status) {
      manifestStatus = status;
    },
    /** How many downloads of the trickling package are open now. */
    trickling: () => trickling,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
