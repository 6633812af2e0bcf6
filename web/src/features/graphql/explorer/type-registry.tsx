// The list side of the explorer: the root operations with their fields, the other types in
// groups, and a search over type and field names that replaces the groups while it has text.
import type { VirtualItem } from "@tanstack/react-virtual";
import type { GraphQLField, GraphQLNamedType, GraphQLSchema } from "graphql";
import { ChevronDown, ChevronRight, Plus } from "lucide-react";
import { memo, useDeferredValue, useMemo, useState } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Input } from "@/ui";
import {
  operationTemplate,
  rootGroups,
  schemaTypes,
  searchSchema,
  typeGroups,
  type OperationTemplate,
  type RootKind,
  type SearchHit,
} from "./schema-model";
import { TypeLink } from "./type-link";
import { useVirtualRows } from "./virtual-rows";

export interface TypeRegistryProps {
  schema: GraphQLSchema;
  shownType: string | undefined;
  onSelect: (typeName: string, fieldName?: string | null) => void;
  onCreateRequest: (template: OperationTemplate) => void;
}

const ROW = "ui-focus-ring min-w-0 truncate rounded-ui-sm px-ui-1 text-left font-code text-ui-xs";

/**
 * The hits of a search, of which only the rows in view are drawn: one letter on a large schema
 * matches thousands of fields.
 */
function SearchResults({ hits, onSelect }: { hits: readonly SearchHit[]; onSelect: TypeRegistryProps["onSelect"] }) {
  const { scrollRef, virtualizer, place } = useVirtualRows({ count: hits.length });
  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto pr-ui-4">
      <ul aria-label="Search results" className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const hit = hits[item.index]!;
          const { className, style } = place(item);
          const row = {
            "aria-setsize": hits.length,
            "aria-posinset": item.index + 1,
            className: mergeClassNames(className, "flex items-center gap-ui-1"),
            style,
          };
          return hit.kind === "type" ? (
            <li key={`type:${hit.typeName}`} {...row}>
              <button type="button" className={ROW} onClick={() => onSelect(hit.typeName)}>
                {hit.typeName}
              </button>
            </li>
          ) : (
            <li key={`field:${hit.typeName}.${hit.fieldName}`} {...row}>
              <button type="button" className={ROW} onClick={() => onSelect(hit.typeName, hit.fieldName)}>
                {hit.typeName}.{hit.fieldName}
              </button>
              <TypeLink type={hit.fieldType} onSelect={(name) => onSelect(name)} />
            </li>
          );
        })}
      </ul>
    </div>
  );
}

/** One row of the type groups: a group's header, or one of its root fields or types. */
type GroupRow =
  | { kind: "header"; header: number; title: string; count: number; open: boolean }
  | {
      kind: "root";
      header: number;
      position: number;
      root: RootKind;
      typeName: string;
      field: GraphQLField<unknown, unknown>;
    }
  | { kind: "type"; header: number; position: number; type: GraphQLNamedType };

/**
 * The groups as one list of rows, each row with the index of its group's header; a closed group
 * keeps its header and leaves out its items.
 */
function groupRows(schema: GraphQLSchema, closed: ReadonlySet<string>): GroupRow[] {
  const rows: GroupRow[] = [];
  for (const root of rootGroups(schema)) {
    const fields = Object.values(root.type.getFields());
    const open = !closed.has(root.title);
    const header = rows.length;
    rows.push({ kind: "header", header, title: root.title, count: fields.length, open });
    if (open)
      fields.forEach((field, position) =>
        rows.push({ kind: "root", header, position, root: root.kind, typeName: root.type.name, field }),
      );
  }
  for (const types of typeGroups(schema)) {
    const open = !closed.has(types.title);
    const header = rows.length;
    rows.push({ kind: "header", header, title: types.title, count: types.types.length, open });
    if (open) types.types.forEach((type, position) => rows.push({ kind: "type", header, position, type }));
  }
  return rows;
}

function rowKey(row: GroupRow): string {
  if (row.kind === "header") return `header:${row.title}`;
  return row.kind === "root" ? `${row.root}:${row.field.name}` : `type:${row.type.name}`;
}

/**
 * The root operations and the type groups, of which only the rows in view are drawn; drawn again
 * only when the schema, the shown type or an opened or closed group change.
 */
const TypeGroups = memo(function TypeGroups({ schema, shownType, onSelect, onCreateRequest }: TypeRegistryProps) {
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());
  const rows = useMemo(() => groupRows(schema, closed), [schema, closed]);
  const { scrollRef, virtualizer, place } = useVirtualRows({
    count: rows.length,
    key: (index) => rowKey(rows[index]!),
  });
  const toggle = (title: string) =>
    setClosed((previous) => {
      const next = new Set(previous);
      if (!next.delete(title)) next.add(title);
      return next;
    });

  // The drawn rows of one group stand in its own labelled section, as when every row was drawn;
  // the rows are placed in the list box, which the sections do not position.
  const runs: Array<{ header: GroupRow & { kind: "header" }; items: VirtualItem[]; headerItem?: VirtualItem }> = [];
  for (const item of virtualizer.getVirtualItems()) {
    const row = rows[item.index]!;
    let run = runs.at(-1);
    if (run?.header.header !== row.header) {
      run = { header: rows[row.header] as GroupRow & { kind: "header" }, items: [] };
      runs.push(run);
    }
    if (row.kind === "header") run.headerItem = item;
    else run.items.push(item);
  }

  const itemRow = (item: VirtualItem, size: number) => {
    const row = rows[item.index]!;
    const { className, style } = place(item);
    if (row.kind === "header") return null;
    const position = { "aria-setsize": size, "aria-posinset": row.position + 1, style };
    if (row.kind === "type")
      return (
        <li key={item.key} {...position} className={mergeClassNames(className, "flex items-center")}>
          <button
            type="button"
            aria-current={row.type.name === shownType ? "true" : undefined}
            onClick={() => onSelect(row.type.name, null)}
            className={mergeClassNames(ROW, "w-full", row.type.name === shownType && "bg-yorl-highlight")}
          >
            {row.type.name}
          </button>
        </li>
      );
    const { field, root, typeName } = row;
    return (
      <li key={item.key} {...position} className={mergeClassNames(className, "flex items-center gap-ui-1")}>
        <button
          type="button"
          className={mergeClassNames(ROW, "text-syntax-property")}
          onClick={() => onSelect(typeName, field.name)}
        >
          {field.name}
        </button>
        <TypeLink type={field.type} onSelect={(name) => onSelect(name)} />
        {root !== "subscription" && (
          <button
            type="button"
            aria-label={`Create request for ${field.name}`}
            title={`Create request for ${field.name}`}
            onClick={() => onCreateRequest(operationTemplate(root, field))}
            className="ui-focus-ring ml-auto shrink-0 rounded-ui-sm text-action-graphql"
          >
            <Plus aria-hidden="true" className="size-ui-3" />
          </button>
        )}
      </li>
    );
  };

  return (
    // The right padding keeps the rows' last buttons clear of the scrollbar, which the window's
    // overlay scrollbars draw over the content: a "Create request" under it could not be pressed.
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto pr-ui-4">
      <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {runs.map(({ header, headerItem, items }) => (
          <section key={header.title} aria-label={header.title}>
            {headerItem && (
              <button
                type="button"
                aria-expanded={header.open}
                onClick={() => toggle(header.title)}
                style={place(headerItem).style}
                className={mergeClassNames(
                  place(headerItem).className,
                  "ui-focus-ring flex items-center gap-ui-1 rounded-ui-sm text-ui-xs font-medium text-content-secondary",
                )}
              >
                {header.open ? (
                  <ChevronDown aria-hidden="true" className="size-ui-3" />
                ) : (
                  <ChevronRight aria-hidden="true" className="size-ui-3" />
                )}
                {header.title}
                <span className="ml-auto text-content-tertiary">{header.count}</span>
              </button>
            )}
            {items.length > 0 && <ul>{items.map((item) => itemRow(item, header.count))}</ul>}
          </section>
        ))}
      </div>
    </div>
  );
});

export const TypeRegistry = memo(function TypeRegistry(props: TypeRegistryProps) {
  const { schema, onSelect } = props;
  const [search, setSearch] = useState("");
  // The field shows each letter at once; the search and its rows follow when the page is free.
  const searched = useDeferredValue(search);
  const hits = useMemo(() => searchSchema(schema, searched), [schema, searched]);
  const searching = search.trim() !== "";
  const count = useMemo(() => schemaTypes(schema).length, [schema]);

  return (
    <nav aria-label="Type registry" className="flex min-h-0 flex-col gap-ui-2 overflow-auto">
      <h3 className="flex items-center gap-ui-2 text-ui-sm font-medium">
        Type registry <span className="text-ui-xs text-content-tertiary">{count}</span>
      </h3>
      <Input
        aria-label="Search types or fields"
        placeholder="Search types or fields…"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
        className="h-control-md text-ui-sm"
      />
      {searching &&
        (hits.length === 0 && searched === search ? (
          <p className="text-ui-xs text-content-tertiary">No matching types or fields.</p>
        ) : (
          <SearchResults hits={hits} onSelect={onSelect} />
        ))}
      {/* Hidden rather than taken down while a search shows: a large schema's thousands of rows
          would otherwise be removed at the first letter and drawn again when the search is cleared. */}
      <div hidden={searching} className="flex min-h-0 flex-1 flex-col">
        <TypeGroups {...props} />
      </div>
    </nav>
  );
});
