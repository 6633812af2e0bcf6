// Replacing a connection's schema: by introspection of its endpoint or from a file the user
// chooses. One fetch or file load at a time; a result is kept only while the view is open, the
// fetch was not cancelled and the connection's settings still are the ones it started with, so
// that an endpoint edited meanwhile never gets the old endpoint's schema.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useApplicationServices } from "@/services";
import { useOAuthToken } from "@/features/auth";
import { SecretRefusedError, withConfirmedHeaders, withConfirmedSecret, type AuthContext } from "@/engine";
import { errorMessage } from "@/lib/errors";
import type { AuthRecord, SecretConfirmation } from "@/model/auth-defaults";
import type { Request, SchemaDocument } from "@/model/workspace";
import { createSchemaWorkerFactory, SchemaAnalysisClient } from "../analysis-client";
import { connectionAuthContext, currentCacheIdentity } from "./identity";
import { connectionPatchOf, fetchIntrospection, introspectionRequestOf } from "./introspection";
import type { SchemaConnectionViewProps } from "./view-props";

type SchemaSource = NonNullable<SchemaDocument["schemaSource"]>;

/** The schema source a text read from a file is recorded as. */
export function fileSchemaSource(text: string, location: string): SchemaSource {
  return { type: text.trimStart().startsWith("{") ? "introspection-json" : "sdl-file", location };
}

/** Where a chosen file is said to come from: its native path, else its relative path, else its name. */
export function fileLabel(file: File): string {
  const native = (file as File & { path?: unknown }).path;
  if (typeof native === "string" && native !== "") return native;
  const relative: unknown = file.webkitRelativePath;
  return typeof relative === "string" && relative !== "" ? relative : file.name;
}

const isAbort = (error: unknown) => (error as { name?: unknown } | null)?.name === "AbortError";

export function useSchemaLoading(props: SchemaConnectionViewProps) {
  const services = useApplicationServices();
  const latest = useRef(props);
  latest.current = props;
  const [client] = useState(() => new SchemaAnalysisClient(createSchemaWorkerFactory()));
  const open = useRef(true);
  const running = useRef(false);
  const controller = useRef<AbortController | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // What confirming the destination of the last refusal keeps, while it is the alert shown.
  const [confirmation, setConfirmation] = useState<SecretConfirmation>();

  const { document, workspaceConfig, variables } = props;
  const request = useMemo(() => introspectionRequestOf(document), [document]);
  const authContext = useMemo(() => connectionAuthContext(workspaceConfig, variables), [workspaceConfig, variables]);
  const setRequest = useCallback((update: (previous: Request) => Request) => {
    const next = update(introspectionRequestOf(latest.current.document));
    latest.current.onChange(connectionPatchOf(next));
  }, []);
  // A token run writes the token back into the workspace profile it came from; the profile
  // reaches this view again through the workspace configuration, so nothing is held here.
  const keepContext = useCallback((_update: (previous: AuthContext) => AuthContext) => {}, []);
  const tokens = useOAuthToken(request, setRequest, authContext, keepContext, (id: string, auth: AuthRecord) =>
    latest.current.onWorkspaceAuthChange(id, auth),
  );
  const tokenRunner = useRef(tokens);
  tokenRunner.current = tokens;

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      controller.current?.abort();
      client.dispose();
      if (latest.current.document.fetchStatus !== undefined) latest.current.onChange({ fetchStatus: undefined });
    };
  }, [client]);

  const identityNow = (schemaSource?: SchemaSource) => {
    const { document: now, workspaceConfig: config, variables: values, environmentId } = latest.current;
    return currentCacheIdentity(schemaSource ? { ...now, schemaSource } : now, config, values, environmentId);
  };

  const apply = async (
    text: string,
    source: "introspection" | "file",
    label: string,
    signal: AbortSignal,
    startIdentity: string,
  ) => {
    const { normalizedSdl } = await client.analyze(text, signal);
    const dropped = async () => !open.current || signal.aborted || (await identityNow()) !== startIdentity;
    if (await dropped()) return;
    const schemaSource: SchemaSource =
      source === "introspection" ? { type: "introspection" } : fileSchemaSource(text, label);
    const cacheIdentity = await identityNow(schemaSource);
    if (await dropped()) return;
    const at = new Date().toISOString();
    latest.current.onChange({
      sdl: normalizedSdl,
      saved: true,
      source,
      sourceLabel: label,
      loadedAt: at,
      updatedAt: at,
      schemaSource,
      cacheIdentity,
    });
    setError("");
  };

  /** Marks the load running, runs it, and shows its failure unless it was cancelled or the view closed. */
  const run = async (work: (signal: AbortSignal) => Promise<void>) => {
    running.current = true;
    setBusy(true);
    setError("");
    setConfirmation(undefined);
    latest.current.onChange({ fetchStatus: "loading", fetchError: undefined });
    const own = new AbortController();
    controller.current = own;
    try {
      await work(own.signal);
    } catch (failure) {
      if (!own.signal.aborted && !isAbort(failure) && open.current) {
        const message = errorMessage(failure, String(failure));
        setError(message);
        if (failure instanceof SecretRefusedError) setConfirmation(failure.confirm);
        latest.current.onChange({ fetchStatus: "error", fetchError: message });
      }
    } finally {
      controller.current = null;
      running.current = false;
      if (open.current) {
        setBusy(false);
        latest.current.onChange({ fetchStatus: undefined });
      }
    }
  };

  const reload = async (confirmed?: SchemaDocument) => {
    const now = confirmed ?? latest.current.document;
    if (now.endpoint.trim() === "" || running.current) return;
    await run(async (signal) => {
      const startIdentity = await identityNow();
      const { workspaceConfig: config, cookieJar } = latest.current;
      const current = confirmed ?? latest.current.document;
      const text = await fetchIntrospection(
        introspectionRequestOf(current),
        config,
        { ...connectionAuthContext(config, latest.current.variables) },
        {
          transport: services.httpTransport,
          content: services.responseContent,
          requestBodies: services.requestBodies,
          cookieJar,
          tokenRunner: { run: (mode) => tokenRunner.current.run(mode) },
        },
        signal,
      );
      await apply(text, "introspection", current.endpoint, signal, startIdentity);
    });
  };

  const loadFile = async (file: File) => {
    if (running.current) return;
    await run(async (signal) => {
      const startIdentity = await identityNow();
      const text = await file.text();
      await apply(text, "file", fileLabel(file), signal, startIdentity);
    });
  };

  const cancel = () => controller.current?.abort();

  /** The user's confirmation of the destination the last refusal named: kept in the connection, then sent. */
  const confirm =
    confirmation === undefined
      ? undefined
      : () => {
          const now = latest.current.document;
          const auth = withConfirmedSecret(now.auth, confirmation);
          const introspectionHeaders = withConfirmedHeaders(now.introspectionHeaders, confirmation);
          const patch: Partial<SchemaDocument> = {
            ...(auth !== now.auth ? { auth } : {}),
            ...(introspectionHeaders !== now.introspectionHeaders ? { introspectionHeaders } : {}),
          };
          if (Object.keys(patch).length > 0) latest.current.onChange(patch);
          void reload({ ...now, ...patch });
        };

  return { busy, error, setError, reload, loadFile, cancel, request, setRequest, authContext, tokens, confirm };
}
