import { createContext, useContext, type ReactNode } from "react";
import type { ApplicationServices } from "./types";

export const ApplicationServicesContext = createContext<ApplicationServices | null>(null);

export function ApplicationServicesProvider({
  services,
  children,
}: {
  services: ApplicationServices;
  children: ReactNode;
}) {
  return <ApplicationServicesContext.Provider value={services}>{children}</ApplicationServicesContext.Provider>;
}

/** The one road to the native half for every screen. */
export function useApplicationServices(): ApplicationServices {
  const services = useContext(ApplicationServicesContext);
  if (!services) throw new Error("Application services are unavailable outside the Yorl application shell.");
  return services;
}
