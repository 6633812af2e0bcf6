// Secret values reached through one shape on both hosts, and the cache the workspace
// mapping reads and writes them through.
import { PreviewStorage } from "@/lib/preview-storage";
import type { SecureStore } from "@/services";

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export class SecureValueCache {
  readonly values = new Map<string, string | null>();

  constructor(readonly source: SecureStore) {}

  async get(reference: string): Promise<string | null> {
    if (this.values.has(reference)) return this.values.get(reference)!;
    const value = await this.source.get(reference);
    this.values.set(reference, value);
    return value;
  }

  async set(reference: string, value: string): Promise<void> {
    await this.source.set(reference, value);
    this.values.set(reference, value);
  }

  async delete(reference: string): Promise<void> {
    await this.source.delete(reference);
    this.values.delete(reference);
  }

  async exists(reference: string): Promise<boolean> {
    return (await this.get(reference)) !== null;
  }

  clear(): void {
    this.values.clear();
  }
}

export class DesktopSecureStore implements SecureStore {
  constructor(private readonly invoke: Invoke) {}

  get(reference: string) {
    return this.invoke<string | null>("secure_get", { reference });
  }
  async set(reference: string, value: string) {
    await this.invoke("secure_set", { reference, value });
  }
  async delete(reference: string) {
    await this.invoke("secure_delete", { reference });
  }
  exists(reference: string) {
    return this.invoke<boolean>("secure_exists", { reference });
  }
}

/** Preview secrets in the "secrets" store, each sealed with its reference as associated data. */
export class BrowserSecureStore implements SecureStore {
  constructor(private readonly storage: PreviewStorage = new PreviewStorage()) {}

  async get(reference: string): Promise<string | null> {
    const sealed = await this.storage.read("secrets", reference);
    if (sealed === undefined) return null;
    return this.storage.unseal<string>(sealed, reference);
  }

  async set(reference: string, value: string): Promise<void> {
    const sealed = await this.storage.seal(value, reference);
    await this.storage.write([{ store: "secrets", key: reference, value: sealed }]);
  }

  async delete(reference: string): Promise<void> {
    await this.storage.write([{ store: "secrets", key: reference }]);
  }

  async exists(reference: string): Promise<boolean> {
    return (await this.get(reference)) !== null;
  }
}
