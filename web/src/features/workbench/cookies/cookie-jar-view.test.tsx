import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { loadCookieJars } from "@/engine/http/cookie-library";
import { WorkspaceCookieJar } from "@/engine/http/workspace-cookie-jar";
import { CookieJarView } from "./cookie-jar-view";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

function renderView(jar = new WorkspaceCookieJar(), props: { url?: string; enabled?: boolean } = {}) {
  const onEnabledChange = vi.fn();
  render(
    <CookieJarView
      jar={jar}
      url={props.url ?? "https://api.test/users"}
      enabled={props.enabled ?? true}
      onEnabledChange={onEnabledChange}
    />,
  );
  return { jar, onEnabledChange, user: userEvent.setup({ delay: null }) };
}

describe("CookieJarView", () => {
  it("shows the empty jar and follows cookies as they arrive", () => {
    const { jar } = renderView();
    const panel = screen.getByRole("region", { name: "Workspace cookie jar" });
    expect(
      within(panel).getByText("No workspace cookies yet. Send a login request or add a cookie."),
    ).toBeInTheDocument();
    act(() => jar.receive("https://api.test/", [["set-cookie", "sid=s3cret; Secure; HttpOnly; SameSite=Strict"]]));
    expect(screen.getByText("sid")).toBeInTheDocument();
    for (const badge of ["Secure", "HttpOnly", "SameSite=strict", "Session"])
      expect(screen.getByText(badge)).toBeInTheDocument();
    expect(screen.getByLabelText("sid cookie")).toHaveAttribute("type", "password");
    expect(screen.getByLabelText("sid cookie")).toHaveValue("s3cret");
  });

  it("copies a cookie's value without showing it, and reveals it in its row and in the editor", async () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://api.test/", [["set-cookie", "sid=s3cret; Secure; HttpOnly"]]);
    renderView(jar);
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const shown = screen.getByLabelText("sid cookie");
    fireEvent.click(screen.getByRole("button", { name: "Copy sid cookie" }));
    await waitFor(() => expect(writeText).toHaveBeenLastCalledWith("s3cret"));
    expect(shown).toHaveAttribute("type", "password");
    fireEvent.click(screen.getByRole("button", { name: "Reveal sid cookie" }));
    expect(shown).toHaveAttribute("type", "text");

    fireEvent.click(screen.getByRole("button", { name: "Edit sid" }));
    const form = screen.getByRole("form", { name: "Edit cookie" });
    const edited = within(form).getByLabelText("Cookie value");
    expect(edited).toHaveAttribute("type", "password");
    fireEvent.change(edited, { target: { value: "n3w" } });
    fireEvent.click(within(form).getByRole("button", { name: "Copy Cookie value" }));
    await waitFor(() => expect(writeText).toHaveBeenLastCalledWith("n3w"));
    fireEvent.click(within(form).getByRole("button", { name: "Reveal Cookie value" }));
    expect(edited).toHaveAttribute("type", "text");
    expect(edited).toHaveValue("n3w");
  });

  it("switches sending and single cookies", async () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://api.test/", [["set-cookie", "sid=1"]]);
    const { user, onEnabledChange } = renderView(jar);
    await user.click(screen.getByRole("checkbox", { name: "Automatically send cookies" }));
    expect(onEnabledChange).toHaveBeenCalledWith(false);
    await user.click(screen.getByRole("checkbox", { name: "Enable sid" }));
    expect(jar.list()[0]!.enabled).toBe(false);
    expect(screen.getByRole("checkbox", { name: "Enable sid" })).toHaveAttribute("aria-checked", "false");
  });

  it("adds a cookie for the active request's host and shows a refusal as an alert", async () => {
    const { jar, user } = renderView();
    await user.click(screen.getByRole("button", { name: "Add cookie" }));
    const form = screen.getByRole("form", { name: "Edit cookie" });
    expect(within(form).getByLabelText("Domain")).toHaveValue("api.test");
    expect(within(form).getByRole("checkbox", { name: "Secure" })).toHaveAttribute("aria-checked", "true");
    await user.type(within(form).getByLabelText("Cookie name"), "token");
    await user.type(within(form).getByLabelText("Cookie value"), "a b");
    await user.click(within(form).getByRole("button", { name: "Save cookie" }));
    expect(await within(form).findByRole("alert")).toHaveTextContent(
      "Enter a valid cookie name and value (encode spaces and special characters).",
    );
    await user.clear(within(form).getByLabelText("Cookie value"));
    await user.type(within(form).getByLabelText("Cookie value"), "ab");
    fireEvent.change(within(form).getByLabelText("Expires (UTC, optional)"), { target: { value: "2999-01-02T03:04" } });
    await user.click(within(form).getByRole("button", { name: "Save cookie" }));
    await waitFor(() => expect(screen.queryByRole("form", { name: "Edit cookie" })).not.toBeInTheDocument());
    expect(jar.list()).toMatchObject([
      {
        name: "token",
        value: "ab",
        domain: "api.test",
        secure: true,
        sameSite: "lax",
        expires: "2999-01-02T03:04:00.000Z",
      },
    ]);
  });

  it("edits a cookie in place and closes the editor when that cookie is deleted", async () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://api.test/", [["set-cookie", "sid=1; Path=/"]]);
    const { user } = renderView(jar);
    await user.click(screen.getByRole("button", { name: "Edit sid" }));
    const path = within(screen.getByRole("form", { name: "Edit cookie" })).getByLabelText("Path");
    await user.clear(path);
    await user.type(path, "/v2");
    await user.click(screen.getByRole("button", { name: "Save cookie" }));
    await waitFor(() => expect(jar.list().map((cookie) => cookie.path)).toEqual(["/v2"]));
    await user.click(screen.getByRole("button", { name: "Edit sid" }));
    await user.click(screen.getByRole("button", { name: "Delete sid" }));
    await waitFor(() => expect(screen.queryByRole("form", { name: "Edit cookie" })).not.toBeInTheDocument());
    expect(jar.list()).toEqual([]);
  });
});
