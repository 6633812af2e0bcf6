// An OAuth 2 provider of our own on 127.0.0.1 for tests, on node:http alone: an authorize
// endpoint that sends the browser back to the client's callback with a code and the state, a
// token endpoint for the authorization-code grant (PKCE S256 checked), client credentials and
// refresh, and a resource that records the Authorization header of every request it receives.
// Tokens live as long as `expiresIn` says, so a test can make them run out quickly.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";

const base64url = (bytes) => Buffer.from(bytes).toString("base64url");
const challengeOf = (verifier) => base64url(createHash("sha256").update(verifier, "utf8").digest());

/** The pairs of a form body or a query, decoded as a form. */
function formOf(text) {
  return Object.fromEntries(new URLSearchParams(text));
}

async function bodyOf(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks).toString("utf8");
}

function answer(response, status, value, headers = {}) {
  const text = typeof value === "string" ? value : JSON.stringify(value);
  response.writeHead(status, {
    "Content-Type": typeof value === "string" ? "text/plain; charset=utf-8" : "application/json",
    "Cache-Control": "no-store",
    ...headers,
  });
  response.end(text);
}

/**
 * The client's credentials from a Basic header (each part form-encoded, as RFC 6749 2.3.1 has
 * it) or else from the form.
 */
function clientOf(request, form) {
  const header = request.headers.authorization ?? "";
  const basic = /^Basic\s+(\S+)$/i.exec(header);
  if (basic) {
    const decoded = Buffer.from(basic[1], "base64").toString("utf8");
    const colon = decoded.indexOf(":");
    if (colon < 0) return null;
    const part = (text) => decodeURIComponent(text.replace(/\+/g, " "));
    return { id: part(decoded.slice(0, colon)), secret: part(decoded.slice(colon + 1)), how: "basic" };
  }
  if (form.client_id === undefined) return null;
  return { id: form.client_id, secret: form.client_secret, how: "body" };
}

/**
 * Starts the provider. `clientId` and `clientSecret` name its one client; a client without a
 * secret may still use the authorization-code grant (a public client with PKCE).
 */
export async function startOAuthProvider({ clientId = "yorl-test", clientSecret = "provider-secret" } = {}) {
  const codes = new Map(); // code -> {challenge, redirectUri, scope}
  const refreshTokens = new Map(); // refresh token -> scope
  const accessTokens = new Map(); // access token -> expiry in epoch ms
  let issued = 0;

  const provider = {
    origin: "",
    clientId,
    clientSecret,
    /** Seconds each new access token lives. */
    expiresIn: 3600,
    /** While true, every token request is answered 400 {"error": "invalid_grant"}. */
    refuseGrants: false,
    /** While set, a token request is recorded at once and answered only once this settles. */
    hold: null,
    /** What the token endpoint was asked: {grant, form, client (how it authenticated)}. */
    tokenRequests: [],
    /** The Authorization header of each resource request (null when there was none). */
    resourceAuthorizations: [],
    /** Every access token and refresh token handed out, in order. */
    issuedSecrets: [],
    get authorizeUrl() {
      return `${this.origin}/authorize`;
    },
    get tokenUrl() {
      return `${this.origin}/token`;
    },
    get resourceUrl() {
      return `${this.origin}/resource`;
    },
    /**
     * Plays the browser for an authorization URL the application opened: loads the provider's
     * page, follows its redirect to the callback and answers the callback's status and page.
     */
    async follow(authorizationUrl) {
      const page = await fetch(authorizationUrl, { redirect: "manual" });
      const location = page.headers.get("location");
      if (page.status !== 302 || !location) return { status: page.status, body: await page.text(), location: null };
      const callback = await fetch(location, { redirect: "manual" });
      return { status: callback.status, body: await callback.text(), location };
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };

  const issue = (scope, withRefresh) => {
    issued += 1;
    const accessToken = `at-${issued}-${base64url(randomBytes(12))}`;
    accessTokens.set(accessToken, Date.now() + provider.expiresIn * 1000);
    provider.issuedSecrets.push(accessToken);
    const body = { access_token: accessToken, token_type: "Bearer", expires_in: provider.expiresIn, scope };
    if (withRefresh) {
      const refreshToken = `rt-${issued}-${base64url(randomBytes(12))}`;
      refreshTokens.set(refreshToken, scope);
      provider.issuedSecrets.push(refreshToken);
      body.refresh_token = refreshToken;
    }
    return body;
  };

  const authorize = (url, response) => {
    const query = formOf(url.search.slice(1));
    let redirect;
    try {
      redirect = new URL(query.redirect_uri ?? "");
    } catch {
      answer(response, 400, "The redirect_uri is missing or not a URL.");
      return;
    }
    const back = (pairs) => {
      for (const [name, value] of Object.entries(pairs)) redirect.searchParams.set(name, value);
      if (query.state !== undefined) redirect.searchParams.set("state", query.state);
      response.writeHead(302, { Location: redirect.href, "Cache-Control": "no-store" });
      response.end();
    };
    if (query.client_id !== clientId) {
      answer(response, 400, "Unknown client.");
      return;
    }
    if (query.response_type !== "code" || query.code_challenge_method !== "S256" || !query.code_challenge) {
      back({ error: "invalid_request" });
      return;
    }
    const code = `code-${base64url(randomBytes(12))}`;
    codes.set(code, { challenge: query.code_challenge, redirectUri: query.redirect_uri, scope: query.scope ?? "" });
    back({ code });
  };

  const token = async (request, response) => {
    const form = formOf(await bodyOf(request));
    const client = clientOf(request, form);
    provider.tokenRequests.push({ grant: form.grant_type, form, client: client?.how ?? null });
    if (provider.hold) await provider.hold;
    if (provider.refuseGrants) return answer(response, 400, { error: "invalid_grant" });
    if (!client || client.id !== clientId) return answer(response, 401, { error: "invalid_client" });
    const secretGiven = client.secret !== undefined && client.secret !== "";
    if (secretGiven && client.secret !== clientSecret) return answer(response, 401, { error: "invalid_client" });
    switch (form.grant_type) {
      case "authorization_code": {
        const grant = codes.get(form.code ?? "");
        codes.delete(form.code ?? "");
        if (!grant || grant.redirectUri !== form.redirect_uri) return answer(response, 400, { error: "invalid_grant" });
        if (!form.code_verifier || challengeOf(form.code_verifier) !== grant.challenge) {
          return answer(response, 400, { error: "invalid_grant" });
        }
        return answer(response, 200, issue(grant.scope, true));
      }
      case "client_credentials":
        if (!secretGiven) return answer(response, 401, { error: "invalid_client" });
        return answer(response, 200, issue(form.scope ?? "", false));
      case "refresh_token": {
        const scope = refreshTokens.get(form.refresh_token ?? "");
        if (scope === undefined) return answer(response, 400, { error: "invalid_grant" });
        // Rotated: the old refresh token is spent.
        refreshTokens.delete(form.refresh_token);
        return answer(response, 200, issue(scope, true));
      }
      default:
        return answer(response, 400, { error: "unsupported_grant_type" });
    }
  };

  const resource = (request, response) => {
    const header = request.headers.authorization ?? null;
    provider.resourceAuthorizations.push(header);
    const bearer = /^Bearer (\S+)$/.exec(header ?? "");
    const expiry = bearer ? accessTokens.get(bearer[1]) : undefined;
    if (expiry === undefined || expiry <= Date.now()) {
      return answer(response, 401, { error: "invalid_token" }, { "WWW-Authenticate": "Bearer" });
    }
    return answer(response, 200, { ok: true });
  };

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", provider.origin);
    if (request.method === "GET" && url.pathname === "/authorize") return authorize(url, response);
    if (request.method === "POST" && url.pathname === "/token") {
      return void token(request, response).catch(() => answer(response, 500, { error: "server_error" }));
    }
    if (url.pathname === "/resource") return resource(request, response);
    return answer(response, 404, "Not found.");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  provider.origin = `http://127.0.0.1:${server.address().port}`;
  return provider;
}
