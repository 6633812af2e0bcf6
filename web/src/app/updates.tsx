// The slice of the update service the frame needs until updates land: a controller that stays
// disabled without an updater, and the version the native half reports.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { useApplicationServices } from "./services-context";

export interface ReleaseRecord {
  version: string;
  date: string;
  notes: string;
}

export interface UpdaterAdapter {
  check(): Promise<unknown>;
  restart(): Promise<void>;
}

const BUILT_IN_RELEASE: ReleaseRecord = Object.freeze({ version: "0.2.2", date: "", notes: "" });

export class UpdateController {
  constructor(readonly updater?: UpdaterAdapter) {}

  get state(): { phase: string } {
    return { phase: this.updater ? "idle" : "disabled" };
  }

  start(): void {}
}

interface UpdateContextValue {
  version: string;
  state: { phase: string };
  controller: UpdateController;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function UpdateProvider({
  controller,
  release,
  children,
}: {
  controller: UpdateController;
  release?: ReleaseRecord;
  children: ReactNode;
}) {
  const { lifecycle } = useApplicationServices();
  const fallback = (release ?? BUILT_IN_RELEASE).version;
  const [version, setVersion] = useState(fallback);
  useEffect(() => {
    controller.start();
    if (!lifecycle.version) return;
    let live = true;
    lifecycle.version().then(
      (answer) => live && setVersion(answer),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [controller, lifecycle]);
  return (
    <UpdateContext.Provider value={{ version, state: controller.state, controller }}>{children}</UpdateContext.Provider>
  );
}

export function useUpdate(): UpdateContextValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("UpdateProvider is required");
  return value;
}

/** The update notice; nothing to announce while updates are disabled. */
export function UpdateToast() {
  useUpdate();
  return null;
}
