// The status of a schema connection as the status dot and line show it. The current cache
// identity is a digest and so computed asynchronously; until it is known the saved schema counts
// as current.
import { useEffect, useState } from "react";
import type { SchemaDocument } from "@/model/workspace";
import {
  currentCacheIdentity,
  schemaConnectionStatus,
  type IdentityConfig,
  type IdentityConnection,
  type SchemaConnectionStatus,
} from "./identity";

/** The current identity of the connection's settings, "unresolved" when a variable is undefined. */
export function useCurrentIdentity(
  connection: IdentityConnection,
  config: IdentityConfig,
  variables: Record<string, string>,
  environmentId: string | null,
): string | null {
  const [identity, setIdentity] = useState<string | null>(null);
  // The inputs as text: the frame hands fresh variable objects on every render.
  const key = JSON.stringify([
    connection.endpoint,
    connection.auth,
    connection.introspectionHeaders,
    connection.schemaSource ?? null,
    config.headers,
    config.auth,
    variables,
    environmentId,
  ]);
  const latest = { connection, config, variables, environmentId };
  const [inputs, setInputs] = useState({ key, ...latest });
  if (inputs.key !== key) setInputs({ key, ...latest });
  useEffect(() => {
    let live = true;
    void currentCacheIdentity(inputs.connection, inputs.config, inputs.variables, inputs.environmentId).then(
      (value) => {
        if (live) setIdentity(value);
      },
    );
    return () => {
      live = false;
    };
  }, [inputs]);
  return identity;
}

export function useSchemaConnectionStatus(
  connection: SchemaDocument,
  config: IdentityConfig,
  variables: Record<string, string>,
  environmentId: string | null,
): SchemaConnectionStatus {
  const identity = useCurrentIdentity(connection, config, variables, environmentId);
  return schemaConnectionStatus(connection, identity);
}
