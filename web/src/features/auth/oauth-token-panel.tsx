// The access token of an OAuth 2 record and what can be done with it: get one (through the
// browser for the authorization-code grant), renew it, stop a run, renew automatically, and
// forget it locally.
import { SecretInput } from "@/fields";
import type { AuthRecord } from "@/model/auth-defaults";
import { mergeClassNames } from "@/lib/class-names";
import { flushPendingEdits } from "@/lib/pending-edits";
import { atMostLatestDate } from "@/lib/latest-date";
import { Button, Checkbox } from "@/ui";
import { renewalText } from "./editor-rules";
import { expiryText } from "./jwt";
import { renewable, type TokenRuntime } from "./token-runs";

export interface OAuthTokenPanelProps {
  auth: AuthRecord;
  runtime: TokenRuntime;
  onAutoRefreshChange(on: boolean): void;
  onClearToken(): void;
}

/** What the main button says: the action, or what the run in flight waits for. */
export function tokenActionLabel(auth: AuthRecord, runtime: Pick<TokenRuntime, "busy" | "authorizing">): string {
  if (runtime.busy) return runtime.authorizing ? "Waiting for authorization…" : "Fetching token…";
  return auth.oauth2.grantType === "authorization_code" ? "Authorize & use token" : "Fetch & use token";
}

/** When the token expires, in local time; a token kept before lifetimes were bounded reads as the latest date. */
function ExpiryTime({ expiresAt }: { expiresAt: number }) {
  const at = new Date(atMostLatestDate(expiresAt));
  if (Number.isNaN(at.getTime())) return null;
  return (
    <span>
      Expires <time dateTime={at.toISOString()}>{at.toLocaleString()}</time>
    </span>
  );
}

export function OAuthTokenPanel({ auth, runtime, onAutoRefreshChange, onClearToken }: OAuthTokenPanelProps) {
  const token = auth.oauth2.token;
  const expired = token?.expiresAt !== undefined && token.expiresAt <= runtime.now;
  const refreshable = renewable(auth, token);
  // The runtime reports a failure as its error and never rejects; nothing is left to handle.
  // It reads the record as the fields show it: a press that comes with no pointer (a screen
  // reader's, say) has the client's fields write what they still hold first.
  const start = (mode: "initial" | "refresh") => {
    flushPendingEdits();
    void runtime.run(mode);
  };

  return (
    <section
      aria-label="Access token"
      className="flex flex-col gap-ui-2 rounded-ui-lg border border-border-subtle bg-yorl-surface p-ui-3"
    >
      <div className="flex items-center gap-ui-2">
        <h3 className="text-ui-sm font-medium text-content-primary">Access token</h3>
        <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs text-content-secondary">
          Authorization header
        </span>
        <span
          role="status"
          aria-label="Token status"
          className={mergeClassNames("ml-auto text-ui-xs", expired ? "text-accent-red" : "text-content-tertiary")}
        >
          {token ? expiryText(token.expiresAt, runtime.now) : "Not authorized"}
        </span>
      </div>
      {token && (
        <>
          <SecretInput
            templates={false}
            readOnly
            aria-label="OAuth access token"
            value={token.accessToken}
            onValueChange={() => undefined}
          />
          <p className="flex flex-wrap gap-ui-2 text-ui-xs text-content-tertiary">
            <span>Bearer</span>
            {token.expiresAt !== undefined && <ExpiryTime expiresAt={token.expiresAt} />}
            <span>{renewalText(auth)}</span>
          </p>
        </>
      )}
      <div className="flex flex-wrap items-center gap-ui-2">
        <Button type="button" variant="brand" size="sm" disabled={runtime.busy} onClick={() => start("initial")}>
          {tokenActionLabel(auth, runtime)}
        </Button>
        {runtime.busy ? (
          <Button type="button" variant="secondary" size="sm" onClick={runtime.cancel}>
            Cancel
          </Button>
        ) : (
          token && (
            <Button
              type="button"
              variant="secondary"
              size="sm"
              disabled={!refreshable}
              onClick={() => start("refresh")}
            >
              Refresh
            </Button>
          )
        )}
        <Checkbox
          label="Refresh automatically"
          checked={auth.oauth2.autoRefresh}
          onCheckedChange={onAutoRefreshChange}
        />
        {token && (
          <Button type="button" variant="ghost" size="sm" className="ml-auto" onClick={onClearToken}>
            Clear local token
          </Button>
        )}
      </div>
      <TokenRunError runtime={runtime} />
    </section>
  );
}

/** Why the last token run failed, under the token's actions; nothing while none has. */
export function TokenRunError({ runtime }: { runtime: TokenRuntime }) {
  if (runtime.error === "") return null;
  return (
    <p role="alert" className="text-ui-xs text-accent-red">
      {runtime.error}
    </p>
  );
}
