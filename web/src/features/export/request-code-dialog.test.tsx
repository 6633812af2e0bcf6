import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { loadCookieJars, WorkspaceCookieJar } from "@/engine";
import { parseCurlCommand } from "@/features/import";
import { effectiveRequest } from "@/engine/http/effective-request";
import { createRequest, type Request } from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { RequestCodeDialog } from "./request-code-dialog";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

function draft(patch: Partial<Request> = {}) {
  return effectiveRequest({ ...createRequest(), method: "POST", url: "https://api.test/items", ...patch }, "http", {
    headers: [],
    auth: [],
  });
}

beforeAll(fillDomGaps);

const codeText = () => screen.getByLabelText<HTMLTextAreaElement>("Request code viewer").value;

describe("RequestCodeDialog", () => {
  it("masks a bearer token until revealed, switches formats and copies the shown text", async () => {
    const user = userEvent.setup({ delay: null });
    const copied: string[] = [];
    const request = draft({
      auth: { ...createRequest().auth, type: "bearer", bearer: { token: "s3cr3t", prefix: "Bearer" } },
    });
    render(
      <RequestCodeDialog
        draft={request}
        context={{}}
        onClose={() => {}}
        writeClipboard={async (text) => {
          copied.push(text);
        }}
      />,
    );
    await waitFor(() => expect(codeText()).toContain("--header 'Authorization: Bearer ********'"));
    expect(codeText()).not.toContain("s3cr3t");
    await user.click(screen.getByRole("button", { name: "Reveal request secrets" }));
    expect(codeText()).toContain("--header 'Authorization: Bearer s3cr3t'");
    expect(screen.getByRole("button", { name: "Hide request secrets" })).toHaveAttribute("aria-pressed", "true");
    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(copied).toEqual([codeText()]);
    expect(await screen.findByRole("button", { name: "Copied" })).toBeInTheDocument();
    await user.click(
      within(screen.getByRole("tablist", { name: "Request code format" })).getByRole("tab", { name: "HTTP/1.1" }),
    );
    expect(codeText().split("\n").slice(0, 2)).toEqual(["POST /items HTTP/1.1", "Host: api.test"]);
    expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
  });

  it("adds the jar's cookies after the request's own, masked, and none with the jar off", async () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://api.test/", [
      ["set-cookie", "sid=jar-value"],
      ["set-cookie", "theme=dark"],
    ]);
    const headers = [{ id: "header-1", name: "Cookie", value: "theme=light", enabled: true }];
    const { unmount } = render(
      <RequestCodeDialog draft={draft({ headers })} context={{}} cookieJar={jar} onClose={() => {}} />,
    );
    await waitFor(() => expect(codeText()).toContain("--header 'Cookie: theme=********; sid=********'"));
    await userEvent.setup({ delay: null }).click(screen.getByRole("button", { name: "Reveal request secrets" }));
    expect(codeText()).toContain("--header 'Cookie: theme=light; sid=jar-value'");
    unmount();
    render(
      <RequestCodeDialog
        draft={draft({ headers, useCookieJar: false })}
        context={{}}
        cookieJar={jar}
        onClose={() => {}}
      />,
    );
    await waitFor(() => expect(codeText()).toContain("--header 'Cookie: theme=light'"));
    expect(codeText()).not.toContain("sid");
  });

  // A cURL import keeps a JSON body as JSON; one that does not parse is refused here as its send is,
  // and once mended it is written as it stands.
  const SAMPLES = [
    [
      "a trailing comma after the last member",
      `curl -X POST https://api.test/v1/messages -H 'Content-Type: application/json' -d '{
    "channel": "general",
    "text": "Hello",
  }'`,
      "Property Name Expected",
      '{\n    "channel": "general",\n    "text": "Hello"\n  }',
    ],
    [
      "trailing commas in a list and its object",
      `curl https://api.test/v1/tags --header "Content-Type: application/json" --data-raw '{"tags": ["a", "b",],}'`,
      "Value Expected",
      '{"tags": ["a", "b"]}',
    ],
    [
      "a body cut short",
      `curl https://api.test/v1/tags -H 'Content-Type: application/json' --data-raw '{"tags": ["a"'`,
      "Close Bracket Expected",
      '{"tags": ["a"]}',
    ],
  ];

  it.each(SAMPLES)(
    "refuses a cURL import's JSON body with %s as its alert, copies nothing, and writes the mended body",
    async (_name, command, refusal, mended) => {
      const { request } = parseCurlCommand(command, createRequest());
      expect(request.body.type).toBe("json");
      const copied: string[] = [];
      const writeClipboard = async (text: string) => void copied.push(text);
      const { rerender } = render(
        <RequestCodeDialog draft={draft(request)} context={{}} onClose={() => {}} writeClipboard={writeClipboard} />,
      );
      expect(await screen.findByRole("alert")).toHaveTextContent(new RegExp(`^${refusal}$`));
      expect(screen.queryByLabelText("Request code viewer")).not.toBeInTheDocument();
      const user = userEvent.setup({ delay: null });
      for (const name of ["wget", "HTTP/1.1", "cURL"]) {
        await user.click(screen.getByRole("tab", { name }));
        expect(screen.getByRole("alert")).toHaveTextContent(refusal);
        await user.click(screen.getByRole("button", { name: "Copy" }));
      }
      expect(screen.getByRole("button", { name: "Copy" })).toBeDisabled();
      expect(copied).toEqual([]);

      const fixed = { ...request, body: { ...request.body, json: mended } };
      rerender(
        <RequestCodeDialog draft={draft(fixed)} context={{}} onClose={() => {}} writeClipboard={writeClipboard} />,
      );
      await waitFor(() => expect(codeText()).toContain(`  --data-raw '${mended}'`));
      expect(screen.queryByRole("alert")).not.toBeInTheDocument();
      await user.click(screen.getByRole("button", { name: "Copy" }));
      expect(copied).toEqual([codeText()]);
    },
  );

  it("shows a compile refusal as the panel's alert and copies nothing", async () => {
    render(<RequestCodeDialog draft={draft({ url: "https://user:pw@api.test/x" })} context={{}} onClose={() => {}} />);
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Use an HTTP or HTTPS URL without embedded credentials.",
    );
    expect(screen.getByRole("button", { name: "Copy" })).toBeDisabled();
  });

  describe("with dynamic-request variables", () => {
    const token = {
      id: "v-token",
      name: "token",
      kind: "dynamic-request" as const,
      enabled: true,
      sensitive: true,
      documentId: "login",
      expression: "$.token",
      language: "jsonpath" as const,
      refresh: "every-time" as const,
      environment: { type: "current" as const },
    };
    const dynamicContext = (documentId: string) => ({
      rootId: "root",
      environmentId: null,
      documents: [{ id: "login", name: "Login", request: { ...createRequest(), url: "https://api.test/login" } }],
      variablesForEnvironment: () => [{ ...token, documentId }],
      contextForDocument: () => ({}),
    });

    it("shows the Bash script, with the other formats disabled", async () => {
      render(
        <RequestCodeDialog
          draft={draft({ url: "https://api.test/items?t={{token}}" })}
          context={{}}
          dynamicContext={dynamicContext("login")}
          onClose={() => {}}
        />,
      );
      await waitFor(() => expect(codeText()).toContain("yorl_token=$("));
      expect(codeText()).toContain("jq -c '.token'");
      for (const name of ["wget", "HTTP/1.1"]) {
        const tab = screen.getByRole("tab", { name });
        expect(tab).toBeDisabled();
        expect(tab).toHaveAttribute("title", "Dynamic dependencies require Bash + curl + jq");
      }
      expect(screen.getByRole("tab", { name: "cURL" })).toHaveAttribute("aria-selected", "true");
    });

    it("refuses a JSON body with a trailing comma in the script too, and copies nothing", async () => {
      const json = '{"token": "{{token}}", "tags": ["a",],}';
      const writeClipboard = vi.fn(async () => {});
      render(
        <RequestCodeDialog
          draft={draft({ body: { ...createRequest().body, type: "json", json } })}
          context={{}}
          dynamicContext={dynamicContext("login")}
          onClose={() => {}}
          writeClipboard={writeClipboard}
        />,
      );
      expect(await screen.findByRole("alert")).toHaveTextContent(/^Value Expected$/);
      await userEvent.setup({ delay: null }).click(screen.getByRole("button", { name: "Copy" }));
      expect(writeClipboard).not.toHaveBeenCalled();
    });

    it("a dependency that cannot be planned stays in script mode and says why", async () => {
      render(
        <RequestCodeDialog
          draft={draft({ url: "https://api.test/items?t={{token}}" })}
          context={{}}
          dynamicContext={dynamicContext("gone")}
          onClose={() => {}}
        />,
      );
      expect(await screen.findByRole("alert")).toHaveTextContent(
        'Dynamic variable "token" refers to a missing saved request.',
      );
      expect(screen.getByRole("tab", { name: "wget" })).toBeDisabled();
    });
  });
});
