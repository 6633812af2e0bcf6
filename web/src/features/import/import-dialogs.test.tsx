import "fake-indexeddb/auto";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { createApplication } from "@/app/create-application";
import {
  completeApplicationServices,
  createBrowserPreviewServices,
  createDesktopServices,
  SHELL_BRIDGE,
} from "@/app/services";
import { type ApplicationServices, ApplicationServicesProvider } from "@/services";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { ImportReportDialog } from "./import-report-dialog";
import { DROP_TOO_LARGE, ImportSourceDialog } from "./import-source-dialog";
import type { ImportSource, NormalizedImportResult } from "./import-result";

beforeAll(fillDomGaps);

function renderDialog(props: { target?: "environment"; onImport?: (source: ImportSource) => Promise<unknown> } = {}) {
  const choosePath = vi.fn<(directory: boolean) => Promise<string | null>>(() => Promise.resolve(null));
  const onImport = vi.fn(props.onImport ?? (() => new Promise<never>(() => {})));
  const onClose = vi.fn();
  const services = { importDialog: { choosePath } } as unknown as ApplicationServices;
  render(
    <ApplicationServicesProvider services={services}>
      <ImportSourceDialog {...(props.target ? { target: props.target } : {})} onImport={onImport} onClose={onClose} />
    </ApplicationServicesProvider>,
  );
  return { choosePath, onImport, onClose, field: screen.getByRole("textbox", { name: "File path or URL" }) };
}

/** Drops the file on the drop zone as a file drag from the desktop does. */
async function dropFile(file: File) {
  const zone = screen.getByRole("button", { name: "Choose import file" }).parentElement!;
  await act(async () => {
    fireEvent.drop(zone, { dataTransfer: { files: [file], types: ["Files"] } });
  });
}

describe("the import source dialog", () => {
  it("sends typed text as an address or a path, and a dropped file's text until the field is edited", async () => {
    const { onImport, field } = renderDialog();
    await userEvent.type(field, "  HTTPS://api.test/openapi.json ");
    await userEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(onImport).toHaveBeenLastCalledWith({ kind: "url", url: "HTTPS://api.test/openapi.json" });
    // Busy until the owner closes it: a second submit sends nothing.
    expect(screen.getByRole("button", { name: "Importing…" })).toBeDisabled();
  });

  it("reads a dropped file without a native path as text, and an edit makes the field a path again", async () => {
    let fail = true;
    const { onImport, field } = renderDialog({
      onImport: () => (fail ? Promise.reject(new Error("Postman collection is missing item.")) : new Promise(() => {})),
    });
    await dropFile(new File(['{"info":{}}'], "shop.postman_collection.json"));
    await waitFor(() => expect(field).toHaveValue("shop.postman_collection.json"));
    await userEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(onImport).toHaveBeenLastCalledWith({
      kind: "text",
      name: "shop.postman_collection.json",
      content: '{"info":{}}',
    });
    // A failure shows in the dialog, which keeps what the user chose.
    expect(await screen.findByRole("alert")).toHaveTextContent("Postman collection is missing item.");
    expect(field).toHaveValue("shop.postman_collection.json");
    fail = false;
    await userEvent.type(field, "x");
    expect(screen.queryByRole("alert")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(onImport).toHaveBeenLastCalledWith({ kind: "path", path: "shop.postman_collection.jsonx" });
  });

  it("refuses a dropped file over 64 MiB without reading or sending it", async () => {
    const { onImport, field } = renderDialog();
    const huge = new File(["{}"], "huge.json");
    Object.defineProperty(huge, "size", { value: 70 * 1000 * 1000 });
    const text = vi.spyOn(Blob.prototype, "text");
    await dropFile(huge);
    expect(screen.getByRole("alert")).toHaveTextContent(DROP_TOO_LARGE);
    expect(text).not.toHaveBeenCalled();
    expect(field).toHaveValue("");
    expect(onImport).not.toHaveBeenCalled();
  });

  it.each([
    ["workspace", undefined, "Import workspace", true],
    ["environment", "environment" as const, "Import environment", false],
  ])("for a %s target is titled and offers folders as it should", async (_case, target, title, folders) => {
    const { choosePath, onImport } = renderDialog(target ? { target } : {});
    expect(screen.getByRole("dialog", { name: title })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Choose folder instead" }) !== null).toBe(folders);
    choosePath.mockResolvedValueOnce("/home/me/export.json");
    await userEvent.click(screen.getByRole("button", { name: "Choose import file" }));
    await userEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(choosePath).toHaveBeenCalledWith(false);
    expect(onImport).toHaveBeenLastCalledWith({ kind: "file", path: "/home/me/export.json" });
  });
});

describe("the import report", () => {
  it("lists the counts above zero and groups warnings by code and message", () => {
    const warning = (sourcePath: string | undefined, message = "Scripts were not imported.") => ({
      severity: "warning",
      code: "unsupported-script",
      message,
      ...(sourcePath ? { sourcePath } : {}),
    });
    render(
      <ImportReportDialog
        report={{
          adapter: "postman-collection",
          counts: {
            http: 2,
            graphql: 0,
            environments: 1,
            folders: 0,
            schemas: 0,
            integrations: 0,
            variables: 3,
            secrets: 1,
          },
          diagnostics: [warning("#/item/0/event"), warning("#/item/1/event"), warning(undefined, "Other.")],
        }}
        onClose={() => {}}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Import complete" });
    expect(
      within(dialog)
        .getAllByRole("term")
        .map((t) => t.textContent),
    ).toEqual(["HTTP requests", "Environments", "Variables", "Secrets stored securely"]);
    expect(within(dialog).getByText("Warnings and unsupported features (3)")).toBeInTheDocument();
    expect(within(dialog).getByText("Scripts were not imported. (2)")).toBeInTheDocument();
    // Without a source path a diagnostic is listed by its code.
    expect(within(dialog).getByText("Other. (1)").parentElement).toHaveTextContent("unsupported-script");
  });
});

describe("importing from the workbench", () => {
  it("opens the import from the workspace menu and shows the imported workspace, active, with its report", async () => {
    const implementation = createBrowserPreviewServices();
    const normalize = vi.fn(async (_source: unknown, workspaceId: string): Promise<NormalizedImportResult> => ({
      adapter: "openapi-3",
      workspace: { id: workspaceId, name: "Pets", variables: [], headers: [], auth: [] },
      resources: [
        {
          id: "list-pets",
          name: "List pets",
          kind: "http",
          method: "GET",
          url: "https://pets.test/pets",
          params: [],
          pathParams: [],
          headers: [],
          body: { type: "none" },
          auth: { type: "none" },
        },
      ],
      diagnostics: [],
      secrets: [],
    }));
    window.history.replaceState(null, "", "/workbench");
    const Application = createApplication({
      services: completeApplicationServices({ ...implementation, imports: { normalize } }),
    });
    const view = render(<Application />);
    const selector = await screen.findByRole("button", { name: "Select workspace" }, { timeout: 10_000 });
    await userEvent.click(selector);
    await userEvent.click(await screen.findByRole("button", { name: "New workspace" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Import" }));
    // The dialog's code is fetched when it is first opened.
    await userEvent.type(await screen.findByRole("textbox", { name: "File path or URL" }), "/exports/pets.yaml");
    await userEvent.click(screen.getByRole("button", { name: "Import" }));

    const report = await screen.findByRole("dialog", { name: "Import complete" });
    expect(normalize).toHaveBeenCalledWith({ kind: "path", path: "/exports/pets.yaml" }, expect.any(String));
    expect(screen.queryByRole("dialog", { name: "Import workspace" })).toBeNull();
    expect(within(report).getByText("HTTP requests")).toBeInTheDocument();
    await userEvent.click(within(report).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Select workspace" })).toHaveTextContent("Pets"));
    expect(screen.getByRole("tab", { name: /List pets/ })).toHaveAttribute("aria-selected", "true");
    view.unmount();
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("shows the native half's sentence when it refuses an environment import, and the dialog closes again", async () => {
    const sentence = "Cannot read /exports/staging.postman_environment.json: No such file or directory.";
    // The shell's refusal of the import command: status 400 and the sentence as a JSON string.
    const fetch = vi.fn(
      async () =>
        new Response(JSON.stringify(sentence), { status: 400, headers: { "content-type": "application/json" } }),
    );
    vi.stubGlobal("fetch", fetch);
    window.history.replaceState(null, "", "/workbench");
    const Application = createApplication({
      services: completeApplicationServices({
        ...createBrowserPreviewServices(),
        imports: createDesktopServices(SHELL_BRIDGE).imports,
      }),
    });
    const view = render(<Application />);
    await userEvent.click(await screen.findByRole("button", { name: "Open variables" }, { timeout: 10_000 }));
    const scopes = await screen.findByRole("navigation", { name: "Variable scopes" });
    await userEvent.click(within(scopes).getByRole("button", { name: "Import" }));
    const dialog = await screen.findByRole("dialog", { name: "Import environment" });
    await userEvent.type(
      within(dialog).getByRole("textbox", { name: "File path or URL" }),
      "/exports/staging.postman_environment.json",
    );
    await userEvent.click(within(dialog).getByRole("button", { name: "Import" }));

    expect(await within(dialog).findByRole("alert")).toHaveTextContent(sentence);
    expect(fetch).toHaveBeenCalledWith(expect.stringContaining("import_collection"), expect.anything());
    // No longer busy: the import can be tried again, and the dialog closes.
    expect(within(dialog).getByRole("button", { name: "Import" })).toBeEnabled();
    await userEvent.click(within(dialog).getByRole("button", { name: "Close dialog" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Import environment" })).toBeNull());
    view.unmount();
  });
});
