// The route table the application shows: core routes first, then extension pages, every
// record frozen once composed.
import type { ComponentType } from "react";
import { Workbench } from "./frame/workbench-frame";

export interface Route {
  id: string;
  path: string;
  component: ComponentType;
}

export interface Composition {
  readonly routes: readonly Readonly<Route>[];
  readonly defaultPath: string;
}

export function createComposition(routes: readonly Route[], defaultPath: string): Composition {
  const ids = new Set<string>();
  const paths = new Set<string>();
  for (const route of routes) {
    if (
      typeof route.id !== "string" ||
      route.id.trim() === "" ||
      typeof route.path !== "string" ||
      !route.path.startsWith("/")
    ) {
      throw new Error("Application routes require a stable ID and absolute path.");
    }
    if (ids.has(route.id)) throw new Error(`Duplicate application route ID: ${route.id}`);
    if (paths.has(route.path)) throw new Error(`Duplicate application route path: ${route.path}`);
    ids.add(route.id);
    paths.add(route.path);
  }
  return Object.freeze({ routes: Object.freeze(routes.map((route) => Object.freeze({ ...route }))), defaultPath });
}

export const CORE_ROUTES: readonly Readonly<Route>[] = Object.freeze([
  Object.freeze({ id: "core.workbench", path: "/workbench", component: Workbench }),
]);

export function createCoreComposition(extraRoutes: readonly Route[] = []): Composition {
  return createComposition([...CORE_ROUTES, ...extraRoutes], "/workbench");
}

export function composeRoutes(composition: Composition, routes: readonly Route[]): Composition {
  return createComposition([...composition.routes, ...routes], composition.defaultPath);
}

export const DEFAULT_COMPOSITION: Composition = createCoreComposition();
