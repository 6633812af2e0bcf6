import { render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { buildExtensionRegistry, type ExtensionModule } from "@/features/extensions";
import { createExtensionDocument, type ExtensionDocument } from "@/model/workspace";
import { ExtensionDocumentView } from "./extension-document-view";

function Editor({ document }: { document: { configVersion: number; config: Record<string, unknown> } }) {
  return <p>{`editing v${document.configVersion} ${JSON.stringify(document.config)}`}</p>;
}

const BOARD: ExtensionModule = {
  manifest: { id: "test.board", version: "1.0.0", extensionApi: 1 },
  register(context) {
    context.documentTypes.register({
      extensionType: "board",
      label: "Board",
      create: () => ({
        editor: Editor,
        validateAndMigrate(version: number, config: Record<string, unknown>) {
          if (typeof config.columns !== "number") throw new Error("Board columns must be a number");
          return version === 1
            ? { configVersion: 2, config: { ...config, lanes: [] } }
            : { configVersion: version, config };
        },
      }),
    });
  },
};
const registry = buildExtensionRegistry([BOARD], {} as never);

function renderDocument(initial: ExtensionDocument, registered = true) {
  const onChange = vi.fn();
  let latest = initial;
  function Harness() {
    const [document, setDocument] = useState(initial);
    latest = document;
    return (
      <ExtensionDocumentView
        document={document}
        registration={registered ? registry.documentType(document.extensionType) : undefined}
        onChange={(patch) => {
          onChange(patch);
          setDocument((d) => ({ ...d, ...patch }));
        }}
      />
    );
  }
  render(<Harness />);
  return { onChange, latest: () => latest };
}

describe("ExtensionDocumentView", () => {
  it("writes a migrated configuration back once and shows the type's editor", async () => {
    const { onChange, latest } = renderDocument(createExtensionDocument("board", "Plan", 1, { columns: 3 }));
    expect(await screen.findByText('editing v2 {"columns":3,"lanes":[]}')).toBeInTheDocument();
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(latest()).toMatchObject({ configVersion: 2, config: { columns: 3, lanes: [] } });
  });

  it("keeps the stored configuration of a type this build lacks, and of one its type refuses", () => {
    const missing = renderDocument(createExtensionDocument("gantt", "Old", 4, { x: 1 }), false);
    expect(screen.getByRole("heading", { name: "Extension unavailable" })).toBeInTheDocument();
    expect(screen.getByText("gantt")).toBeInTheDocument();
    expect(missing.onChange).not.toHaveBeenCalled();

    const refused = renderDocument(createExtensionDocument("board", "Broken", 1, { columns: "many" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Board columns must be a number");
    expect(refused.onChange).not.toHaveBeenCalled();
    expect(refused.latest().config).toEqual({ columns: "many" });
  });
});
