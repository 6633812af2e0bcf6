// The detail side of the explorer: one type with its statistics, fields, values or members, or
// one root field as an operation with its arguments.
import {
  isEnumType,
  isInterfaceType,
  isObjectType,
  isScalarType,
  isUnionType,
  type GraphQLField,
  type GraphQLNamedType,
  type GraphQLSchema,
} from "graphql";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";
import {
  fieldsOf,
  kindLabel,
  operationTemplate,
  rootKindOf,
  schemaTypeStats,
  type OperationTemplate,
  type RootKind,
} from "./schema-model";
import { TypeLink } from "./type-link";
import { useVirtualRows } from "./virtual-rows";

export interface SchemaTypeViewProps {
  type: GraphQLNamedType;
  schema: GraphQLSchema;
  selectedField: string | null;
  onSelect: (typeName: string) => void;
  onSelectField: (fieldName: string) => void;
  onCreateRequest: (template: OperationTemplate) => void;
}

function Tile({
  title,
  value,
  detail,
  warning,
  note,
}: {
  title: string;
  value: number;
  detail: string;
  warning?: boolean;
  note?: string;
}) {
  return (
    <div
      role="group"
      aria-label={title}
      title={note}
      className={mergeClassNames(
        "flex min-w-0 flex-col rounded-ui-md border border-border-subtle p-ui-2",
        warning && "border-accent-orange text-accent-orange",
      )}
    >
      <span className="text-ui-2xs text-content-tertiary">{title}</span>
      <span className="text-ui-md font-medium">{value}</span>
      {detail !== "" && <span className="truncate text-ui-2xs text-content-tertiary">{detail}</span>}
    </div>
  );
}

export const DEPTH_NOT_EXACT =
  "The longest chain found before the search stopped: this schema links too many types to try every chain.";

const ROOT_TITLES: Readonly<Record<RootKind, string>> = {
  query: "Query",
  mutation: "Mutation",
  subscription: "Subscription",
};

type Field = ReturnType<typeof fieldsOf>[number];

function deprecationOf(field: Field): string | null {
  const reason = "deprecationReason" in field ? field.deprecationReason : undefined;
  return reason ?? null;
}

/**
 * A type's fields, of which only the rows in view are drawn: a generated schema's type may have
 * thousands. Rows differ in height (a description, a deprecation), so each is measured once drawn.
 */
function FieldList({
  fields,
  root,
  onSelect,
  onSelectField,
  onCreateRequest,
}: {
  fields: readonly Field[];
  root: RootKind | null;
  onSelect: (typeName: string) => void;
  onSelectField: (fieldName: string) => void;
  onCreateRequest: (template: OperationTemplate) => void;
}) {
  const { scrollRef, virtualizer, line, place } = useVirtualRows({
    count: fields.length,
    key: (index) => fields[index]!.name,
    // The name and the arguments, a description of up to two lines, a deprecation.
    lines: (index) => {
      const field = fields[index]!;
      return 2 + (field.description ? 1 : 0) + (deprecationOf(field) === null ? 0 : 1);
    },
    measured: true,
  });
  if (fields.length === 0) return null;
  const total = virtualizer.getTotalSize();
  return (
    // As high as its rows while they fit in the view, and never so small that a few rows cannot be read.
    <div ref={scrollRef} className="overflow-auto" style={{ minHeight: Math.min(total, line * 10) }}>
      <ul aria-label="Fields" className="relative" style={{ height: total }}>
        {virtualizer.getVirtualItems().map((item) => {
          const field = fields[item.index]!;
          const reason = deprecationOf(field);
          const deprecated = reason !== null;
          const args = "args" in field ? field.args : [];
          const { className, style } = place(item);
          return (
            <li
              key={item.key}
              ref={virtualizer.measureElement}
              data-index={item.index}
              aria-setsize={fields.length}
              aria-posinset={item.index + 1}
              style={style}
              className={mergeClassNames(className, "pb-ui-2")}
            >
              <div className="flex flex-col gap-ui-1 border-b border-border-subtle pb-ui-2">
                <div className="flex items-center gap-ui-2">
                  {root ? (
                    <button
                      type="button"
                      onClick={() => onSelectField(field.name)}
                      className={mergeClassNames(
                        "ui-focus-ring rounded-ui-sm font-code text-ui-sm text-syntax-property",
                        deprecated && "line-through",
                      )}
                    >
                      {field.name}
                    </button>
                  ) : (
                    <span className={mergeClassNames("font-code text-ui-sm", deprecated && "line-through")}>
                      {field.name}
                    </span>
                  )}
                  <TypeLink type={field.type} onSelect={onSelect} />
                  {(root === "query" || root === "mutation") && "args" in field && (
                    <Button
                      type="button"
                      variant="ghost"
                      size="sm"
                      className="ml-auto"
                      onClick={() => onCreateRequest(operationTemplate(root, field as GraphQLField<unknown, unknown>))}
                    >
                      Request
                    </Button>
                  )}
                </div>
                {field.description && (
                  <p className="line-clamp-2 text-ui-xs text-content-secondary">{field.description}</p>
                )}
                <span className="font-code text-ui-2xs text-content-tertiary">
                  {args.length === 0 ? "—" : args.map((arg) => `${arg.name}: ${String(arg.type)}`).join(" · ")}
                </span>
                {deprecated && (
                  <span className="text-ui-2xs text-accent-orange">
                    Deprecated: {reason === "" ? "No longer supported" : reason}
                  </span>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function SchemaTypeView({ type, schema, onSelect, onSelectField, onCreateRequest }: SchemaTypeViewProps) {
  const stats = schemaTypeStats(type);
  const root = rootKindOf(schema, type.name);
  const interfaces = isObjectType(type) || isInterfaceType(type) ? type.getInterfaces() : [];
  return (
    <section aria-label="Type details" className="flex min-h-0 flex-col gap-ui-3 overflow-auto">
      <header className="flex flex-col gap-ui-1">
        <span className="text-ui-2xs uppercase text-content-tertiary">{kindLabel(type)}</span>
        <h3 className="font-code text-ui-lg">{type.name}</h3>
        {interfaces.length > 0 && (
          <span className="flex flex-wrap items-center gap-ui-1 text-ui-xs text-content-tertiary">
            implements
            {interfaces.map((item) => (
              <TypeLink key={item.name} type={item} onSelect={onSelect} />
            ))}
          </span>
        )}
        {type.description && <p className="text-ui-sm text-content-secondary">{type.description}</p>}
      </header>
      <div className="grid grid-cols-4 gap-ui-2">
        <Tile
          title="Depth"
          value={stats.depth}
          detail={stats.depthPath.join(" → ") + (stats.depthExact ? "" : " → …")}
          {...(stats.depthExact ? {} : { note: DEPTH_NOT_EXACT })}
        />
        <Tile title="Fields" value={stats.fields} detail="" />
        <Tile title="Lists" value={stats.lists} detail={stats.listPaths.join(" · ")} />
        <Tile
          title="Deprecated"
          value={stats.deprecated}
          detail={stats.deprecatedPaths.join(" · ")}
          warning={stats.deprecated > 0}
        />
      </div>
      {/* A type of its own starts at its first field, its rows measured anew. */}
      <FieldList
        key={type.name}
        fields={fieldsOf(type)}
        root={root}
        onSelect={onSelect}
        onSelectField={onSelectField}
        onCreateRequest={onCreateRequest}
      />
      {isEnumType(type) && (
        <ul aria-label="Values" className="flex flex-col gap-ui-1">
          {type.getValues().map((value) => (
            <li key={value.name} className="flex flex-col">
              <span className="font-code text-ui-sm">{value.name}</span>
              {value.description && <span className="text-ui-xs text-content-secondary">{value.description}</span>}
              {value.deprecationReason != null && (
                <span className="text-ui-2xs text-accent-orange">Deprecated: {value.deprecationReason}</span>
              )}
            </li>
          ))}
        </ul>
      )}
      {(isUnionType(type) || isInterfaceType(type)) && (
        <div className="flex flex-col gap-ui-1">
          <h4 className="text-ui-xs font-medium text-content-secondary">Possible types</h4>
          <span className="flex flex-wrap gap-ui-2">
            {schema.getPossibleTypes(type).map((member) => (
              <TypeLink key={member.name} type={member} onSelect={onSelect} />
            ))}
          </span>
        </div>
      )}
      {isScalarType(type) && type.specifiedByURL && (
        <p className="font-code text-ui-xs text-content-tertiary">{type.specifiedByURL}</p>
      )}
    </section>
  );
}

export interface SchemaOperationViewProps {
  kind: RootKind;
  field: GraphQLField<unknown, unknown>;
  onSelect: (typeName: string) => void;
  onBack: () => void;
  onCreateRequest: (template: OperationTemplate) => void;
}

export function SchemaOperationView({ kind, field, onSelect, onBack, onCreateRequest }: SchemaOperationViewProps) {
  const template = operationTemplate(kind, field);
  return (
    <section aria-label="Operation details" className="flex min-h-0 flex-col gap-ui-3 overflow-auto">
      <header className="flex items-center gap-ui-2">
        <button type="button" onClick={onBack} className="ui-focus-ring rounded-ui-sm text-ui-sm text-action-graphql">
          {ROOT_TITLES[kind]}
        </button>
        <span className="text-content-tertiary">/</span>
        <h3 className="font-code text-ui-lg">{field.name}</h3>
        {kind !== "subscription" && (
          <Button
            type="button"
            variant="graphql"
            size="sm"
            className="ml-auto"
            onClick={() => onCreateRequest(template)}
          >
            Create request
          </Button>
        )}
      </header>
      <p className="text-ui-sm text-content-secondary">{field.description ?? "No description provided."}</p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-ui-3 gap-y-ui-1 text-ui-xs">
        <dt className="text-content-tertiary">Returns</dt>
        <dd>
          <TypeLink type={field.type} onSelect={onSelect} />
        </dd>
        <dt className="text-content-tertiary">Operation</dt>
        <dd className="font-code">
          {kind} {template.name}
        </dd>
      </dl>
      <h4 className="text-ui-xs font-medium text-content-secondary">
        Arguments <span className="text-content-tertiary">{field.args.length}</span>
      </h4>
      {field.args.length === 0 ? (
        <p className="text-ui-xs text-content-tertiary">This operation has no arguments.</p>
      ) : (
        <ul aria-label="Arguments" className="flex flex-col gap-ui-1">
          {field.args.map((arg) => (
            <li key={arg.name} className="flex flex-wrap items-center gap-ui-2">
              <span className="font-code text-ui-sm">{arg.name}</span>
              <TypeLink type={arg.type} onSelect={onSelect} />
              {arg.description && <span className="text-ui-xs text-content-secondary">{arg.description}</span>}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
