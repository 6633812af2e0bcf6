// What a host implements (the screens' members and the storage host under the persistence
// manager), and the services object the application composes from it.
import type { RequestHistoryQueue, PersistenceBackend, PersistenceManager } from "@/features/persistence";
import type { ApplicationServices, HostServices } from "@/services";

export interface ApplicationServicesImplementation extends HostServices {
  persistenceBackend: PersistenceBackend;
}

/** The services object as the application composed it, with the persistence manager's own type. */
export interface ComposedServices extends ApplicationServices, Readonly<ApplicationServicesImplementation> {
  readonly persistence: PersistenceManager<RequestHistoryQueue>;
}
