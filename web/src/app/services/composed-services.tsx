// The services object as the application composed it. The screens read it through the contract
// in web/src/services, which names no feature and so cannot give the persistence manager its own
// type; the frame hands the manager's parts (its store, history queue and secret cache) to its
// hooks, and reads the same object here with that type.
import { createContext, useContext, type ReactNode } from "react";
import { ApplicationServicesProvider } from "@/services";
import type { ComposedServices } from "./implementation";

const ComposedServicesContext = createContext<ComposedServices | null>(null);

/** Hands the services to the screens (as the contract) and to the frame (as composed). */
export function ComposedServicesProvider({ services, children }: { services: ComposedServices; children: ReactNode }) {
  return (
    <ApplicationServicesProvider services={services}>
      <ComposedServicesContext.Provider value={services}>{children}</ComposedServicesContext.Provider>
    </ApplicationServicesProvider>
  );
}

export function useComposedServices(): ComposedServices {
  const services = useContext(ComposedServicesContext);
  if (!services) throw new Error("Application services are unavailable outside the Yorl application shell.");
  return services;
}
