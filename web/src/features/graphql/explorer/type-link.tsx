// A type written as GraphQL writes it ("[User!]!"), which opens the named type when pressed.
import { getNamedType, type GraphQLType } from "graphql";

export function TypeLink({ type, onSelect }: { type: GraphQLType; onSelect(typeName: string): void }) {
  const named = getNamedType(type);
  return (
    <button
      type="button"
      title={`Open ${named.name}`}
      onClick={() => onSelect(named.name)}
      className="ui-focus-ring min-w-0 truncate rounded-ui-sm font-code text-ui-xs text-syntax-attribute hover:underline"
    >
      {String(type)}
    </button>
  );
}
