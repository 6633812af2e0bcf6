// Extension modules: every contribution is checked as it is registered, and the registry the
// screens read is frozen once the application is composed.
import type { ComponentType } from "react";
import { isText } from "@/lib/guards";

export const EXTENSION_API_VERSION = 1;

const STABLE_ID = /^[a-z][a-z0-9]*(?:[._-][a-z0-9]+)*$/;
const LOCAL_ID = /^[a-z][a-z0-9]*(?:[_-][a-z0-9]+)*$/;
const ROUTE_SEGMENT = /^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$/;

export interface ExtensionManifest {
  id: string;
  version: string;
  extensionApi: number;
}

export interface ExtensionLogger {
  debug(message: string, details?: unknown): void;
  info(message: string, details?: unknown): void;
  warn(message: string, details?: unknown): void;
  error(message: string, details?: unknown): void;
}

/** What the registry needs of the application services object. */
export interface ExtensionServices {
  httpTransport: unknown;
  responseContent: unknown;
}

export interface ExtensionContext {
  readonly moduleId: string;
  readonly http: unknown;
  readonly responseContent: unknown;
  readonly logger: ExtensionLogger;
}

export type MenuAction = { type: "link"; url: string } | { type: "action"; run: () => void };

export interface MenuItemContribution {
  id: string;
  label: string;
  order?: number;
  action: MenuAction;
  [field: string]: unknown;
}

export interface IntegrationContribution {
  id: string;
  label: string;
  [field: string]: unknown;
}

export interface PageContribution {
  id: string;
  routeSegment: string;
  title: string;
  navigation?: { label: string; order?: number };
  create(context: ExtensionContext): { component: ComponentType } & Record<string, unknown>;
  [field: string]: unknown;
}

export interface DocumentTypeContribution {
  extensionType: string;
  label: string;
  create(context: ExtensionContext): Record<string, unknown>;
  [field: string]: unknown;
}

export type MenuItemRecord = Readonly<MenuItemContribution & { moduleId: string }>;
export type IntegrationRecord = Readonly<IntegrationContribution & { moduleId: string }>;
export interface PageRecord {
  readonly id: string;
  readonly routeSegment: string;
  readonly title: string;
  readonly navigation?: Readonly<{ label: string; order?: number }>;
  readonly component: ComponentType;
  readonly moduleId: string;
  readonly fullPath: string;
  readonly [field: string]: unknown;
}
export type DocumentTypeRecord = Readonly<
  DocumentTypeContribution & { moduleId: string; controller: Readonly<Record<string, unknown>> }
>;

export interface Registrar<T> {
  register(contribution: T): void;
}

export interface RegistrationContext {
  readonly menuItems: Registrar<MenuItemContribution>;
  readonly integrations: Registrar<IntegrationContribution>;
  readonly pages: Registrar<PageContribution>;
  readonly documentTypes: Registrar<DocumentTypeContribution>;
}

export interface ExtensionModule {
  manifest: ExtensionManifest;
  register(context: RegistrationContext): void;
}

export interface ExtensionRegistry {
  readonly menuItems: readonly MenuItemRecord[];
  readonly modules: readonly Readonly<ExtensionManifest>[];
  readonly integrations: readonly IntegrationRecord[];
  readonly pages: readonly PageRecord[];
  readonly documentTypes: readonly DocumentTypeRecord[];
  integration(id: string): IntegrationRecord | undefined;
  documentType(type: string): DocumentTypeRecord | undefined;
}

export const EMPTY_EXTENSION_REGISTRY: ExtensionRegistry = Object.freeze({
  menuItems: Object.freeze([]),
  modules: Object.freeze([]),
  integrations: Object.freeze([]),
  pages: Object.freeze([]),
  documentTypes: Object.freeze([]),
  integration: () => undefined,
  documentType: () => undefined,
});

export function createExtensionLogger(moduleId: string): ExtensionLogger {
  const write =
    (level: "debug" | "info" | "warn" | "error") =>
    (message: string, details?: unknown): void => {
      console[level](`[extension:${moduleId}] ${message}`, details ?? {});
    };
  return Object.freeze({ debug: write("debug"), info: write("info"), warn: write("warn"), error: write("error") });
}

const isBlank = (value: unknown): boolean => !isText(value) || value.trim().length === 0;
const shown = (value: unknown): string => (isText(value) && value.length > 0 ? value : "<empty>");

function stableIdMessage(subject: string, value: unknown): string {
  return `${subject} must be a stable lowercase identifier: ${shown(value)}`;
}

function compareText(a: string, b: string): number {
  return a.localeCompare(b);
}

export function buildExtensionRegistry(
  modules: readonly ExtensionModule[],
  services: ExtensionServices,
): ExtensionRegistry {
  const manifests = modules.map((module) => Object.freeze({ ...module.manifest }));
  const seenModules = new Set<string>();
  for (const manifest of manifests) {
    if (!isText(manifest.id) || !STABLE_ID.test(manifest.id)) {
      throw new Error(stableIdMessage("Extension module ID", manifest.id));
    }
    if (manifest.extensionApi !== EXTENSION_API_VERSION) {
      throw new Error(`Extension module ${manifest.id} requires unsupported extension API ${manifest.extensionApi}.`);
    }
    if (isBlank(manifest.version)) throw new Error(`Extension module ${manifest.id} requires a version.`);
    if (seenModules.has(manifest.id)) throw new Error(`Duplicate extension module ID: ${manifest.id}`);
    seenModules.add(manifest.id);
  }

  let frozen = false;
  const guard = () => {
    if (frozen) throw new Error("Extension registries are frozen after application composition.");
  };
  const menuItems: MenuItemRecord[] = [];
  const integrations: IntegrationRecord[] = [];
  const pages: PageRecord[] = [];
  const documentTypes: DocumentTypeRecord[] = [];
  const menuIds = new Set<string>();
  const integrationIds = new Set<string>();
  const pageIds = new Set<string>();
  const paths = new Set<string>(["/", "/workbench"]);
  const documentTypeIds = new Set<string>();

  try {
    modules.forEach((module, index) => {
      const moduleId = manifests[index]!.id;
      const extensionContext: ExtensionContext = Object.freeze({
        moduleId,
        http: services.httpTransport,
        responseContent: services.responseContent,
        logger: createExtensionLogger(moduleId),
      });
      const registration: RegistrationContext = Object.freeze({
        menuItems: Object.freeze({
          register(item: MenuItemContribution) {
            guard();
            const full = `${moduleId}.${String(item.id)}`;
            const orderOk = item.order === undefined || (typeof item.order === "number" && Number.isFinite(item.order));
            if (!isText(item.id) || !LOCAL_ID.test(item.id) || isBlank(item.label) || !orderOk) {
              throw new Error(`Invalid menu contribution: ${full}`);
            }
            if (menuIds.has(full)) throw new Error(`Duplicate menu contribution: ${full}`);
            const action = item.action as MenuAction | undefined;
            if (action?.type === "link") {
              const url = new URL(action.url);
              if (url.protocol !== "https:" && url.protocol !== "http:") throw new Error(`Invalid menu URL: ${full}`);
            } else if (action?.type !== "action" || typeof action.run !== "function") {
              throw new Error(`Invalid menu action: ${full}`);
            }
            menuIds.add(full);
            menuItems.push(Object.freeze({ ...item, action: Object.freeze({ ...action }), moduleId }));
          },
        }),
        integrations: Object.freeze({
          register(integration: IntegrationContribution) {
            guard();
            if (!isText(integration.id) || !STABLE_ID.test(integration.id)) {
              throw new Error(stableIdMessage("Integration presentation ID", integration.id));
            }
            if (integrationIds.has(integration.id)) {
              throw new Error(`Duplicate integration presentation ID: ${integration.id}`);
            }
            if (isBlank(integration.label)) {
              throw new Error(`Invalid integration presentation contribution: ${integration.id}`);
            }
            integrationIds.add(integration.id);
            integrations.push(Object.freeze({ ...integration, moduleId }));
          },
        }),
        pages: Object.freeze({
          register(page: PageContribution) {
            guard();
            if (!isText(page.id) || !LOCAL_ID.test(page.id)) {
              throw new Error(`Extension page ID must be local and stable: ${shown(page.id)}`);
            }
            if (!isText(page.routeSegment) || !ROUTE_SEGMENT.test(page.routeSegment)) {
              throw new Error(`Invalid extension page route segment: ${shown(page.routeSegment)}`);
            }
            const full = `${moduleId}.${page.id}`;
            if (pageIds.has(full)) throw new Error(`Duplicate extension page ID: ${full}`);
            const fullPath = `/extensions/${moduleId}/${page.routeSegment}`;
            if (paths.has(fullPath)) throw new Error(`Duplicate application route path: ${fullPath}`);
            if (isBlank(page.title) || (page.navigation !== undefined && isBlank(page.navigation?.label))) {
              throw new Error(`Invalid extension page contribution: ${full}`);
            }
            const created = page.create(extensionContext);
            pageIds.add(full);
            paths.add(fullPath);
            const { navigation, ...rest } = page;
            pages.push(
              Object.freeze({
                ...rest,
                ...created,
                ...(navigation ? { navigation: Object.freeze({ ...navigation }) } : {}),
                moduleId,
                fullPath,
              }),
            );
          },
        }),
        documentTypes: Object.freeze({
          register(type: DocumentTypeContribution) {
            guard();
            if (!isText(type.extensionType) || !STABLE_ID.test(type.extensionType)) {
              throw new Error(stableIdMessage("Extension document type", type.extensionType));
            }
            if (documentTypeIds.has(type.extensionType)) {
              throw new Error(`Duplicate extension document type: ${type.extensionType}`);
            }
            if (isBlank(type.label)) throw new Error(`Invalid extension document type: ${type.extensionType}`);
            const controller = Object.freeze({ ...type.create(extensionContext) });
            documentTypeIds.add(type.extensionType);
            documentTypes.push(Object.freeze({ ...type, moduleId, controller }));
          },
        }),
      });
      module.register(registration);
    });
  } finally {
    frozen = true;
  }

  const sortedMenu = [...menuItems].sort(
    (a, b) => (a.order ?? 0) - (b.order ?? 0) || compareText(a.moduleId, b.moduleId) || compareText(a.id, b.id),
  );
  // Array.prototype.sort is stable, so equal orders keep registration order.
  const sortedPages = [...pages].sort((a, b) => (a.navigation?.order ?? 0) - (b.navigation?.order ?? 0));
  const integrationList = Object.freeze([...integrations]);
  const documentTypeList = Object.freeze([...documentTypes]);
  return Object.freeze({
    menuItems: Object.freeze(sortedMenu),
    modules: Object.freeze(manifests),
    integrations: integrationList,
    pages: Object.freeze(sortedPages),
    documentTypes: documentTypeList,
    integration: (id: string) => integrationList.find((entry) => entry.id === id),
    documentType: (type: string) => documentTypeList.find((entry) => entry.extensionType === type),
  });
}
