// The list side of the explorer: the root operations with their fields, the other types in
// groups, and a search over type and field names that replaces the groups while it has text.
import { useVirtualizer } from "@tanstack/react-virtual";
import type { GraphQLField, GraphQLSchema } from "graphql";
import { ChevronDown, ChevronRight, Plus } from "lucide-react";
import { memo, useDeferredValue, useMemo, useRef, useState, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Input } from "@/ui";
import {
  operationTemplate,
  rootGroups,
  schemaTypes,
  searchSchema,
  typeGroups,
  type OperationTemplate,
  type SearchHit,
} from "./schema-model";
import { TypeLink } from "./type-link";

export interface TypeRegistryProps {
  schema: GraphQLSchema;
  shownType: string | undefined;
  onSelect: (typeName: string, fieldName?: string | null) => void;
  onCreateRequest: (template: OperationTemplate) => void;
}

function Group({ title, count, children }: { title: string; count: number; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section aria-label={title} className="flex flex-col gap-ui-1">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="ui-focus-ring flex items-center gap-ui-1 rounded-ui-sm text-ui-xs font-medium text-content-secondary"
      >
        {open ? (
          <ChevronDown aria-hidden="true" className="size-ui-3" />
        ) : (
          <ChevronRight aria-hidden="true" className="size-ui-3" />
        )}
        {title}
        <span className="ml-auto text-content-tertiary">{count}</span>
      </button>
      {open && <ul className="flex flex-col">{children}</ul>}
    </section>
  );
}

const ROW = "ui-focus-ring min-w-0 truncate rounded-ui-sm px-ui-1 text-left font-code text-ui-xs";

/** A result row's height in pixels: the root font size times 1.5 rem. */
function resultRowHeight(): number {
  return (Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 16) * 1.5;
}

/**
 * The hits of a search, of which only the rows in view are drawn: one letter on a large schema
 * matches thousands of fields, and drawing them all held the page for seconds.
 */
function SearchResults({ hits, onSelect }: { hits: readonly SearchHit[]; onSelect: TypeRegistryProps["onSelect"] }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [height] = useState(resultRowHeight);
  const virtualizer = useVirtualizer({
    count: hits.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => height,
    overscan: 12,
    initialRect: { width: 0, height: height * 20 },
  });
  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto">
      <ul aria-label="Search results" className="relative" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const hit = hits[item.index]!;
          const place = {
            "aria-setsize": hits.length,
            "aria-posinset": item.index + 1,
            className: "absolute top-0 left-0 flex w-full items-center gap-ui-1",
            style: { height: item.size, transform: `translateY(${item.start}px)` },
          };
          return hit.kind === "type" ? (
            <li key={`type:${hit.typeName}`} {...place}>
              <button type="button" className={ROW} onClick={() => onSelect(hit.typeName)}>
                {hit.typeName}
              </button>
            </li>
          ) : (
            <li key={`field:${hit.typeName}.${hit.fieldName}`} {...place}>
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

/** The root operations and the type groups; drawn again only when the schema or the shown type change. */
const TypeGroups = memo(function TypeGroups({ schema, shownType, onSelect, onCreateRequest }: TypeRegistryProps) {
  const rootRow = (
    kind: "query" | "mutation" | "subscription",
    typeName: string,
    field: GraphQLField<unknown, unknown>,
  ) => (
    <li key={field.name} className="flex items-center gap-ui-1">
      <button
        type="button"
        className={mergeClassNames(ROW, "text-syntax-property")}
        onClick={() => onSelect(typeName, field.name)}
      >
        {field.name}
      </button>
      <TypeLink type={field.type} onSelect={(name) => onSelect(name)} />
      {kind !== "subscription" && (
        <button
          type="button"
          aria-label={`Create request for ${field.name}`}
          title={`Create request for ${field.name}`}
          onClick={() => onCreateRequest(operationTemplate(kind, field))}
          className="ui-focus-ring ml-auto rounded-ui-sm text-action-graphql"
        >
          <Plus aria-hidden="true" className="size-ui-3" />
        </button>
      )}
    </li>
  );
  return (
    <>
      {rootGroups(schema).map((group) => {
        const fields = Object.values(group.type.getFields());
        return (
          <Group key={group.kind} title={group.title} count={fields.length}>
            {fields.map((field) => rootRow(group.kind, group.type.name, field))}
          </Group>
        );
      })}
      {typeGroups(schema).map((group) => (
        <Group key={group.title} title={group.title} count={group.types.length}>
          {group.types.map((type) => (
            <li key={type.name}>
              <button
                type="button"
                aria-current={type.name === shownType ? "true" : undefined}
                onClick={() => onSelect(type.name, null)}
                className={mergeClassNames(ROW, "w-full", type.name === shownType && "bg-yorl-highlight")}
              >
                {type.name}
              </button>
            </li>
          ))}
        </Group>
      ))}
    </>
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
      <div hidden={searching} className="flex flex-col gap-ui-2">
        <TypeGroups {...props} />
      </div>
    </nav>
  );
});
