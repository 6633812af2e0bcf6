// The browser preview's IndexedDB database and the sealing of values kept in it.
export const PREVIEW_DATABASE = "yorl-preview-v2";
export const PREVIEW_STORES = ["projects", "local", "secrets", "app", "keys"] as const;
export type PreviewStore = (typeof PREVIEW_STORES)[number];

const OPEN_FAILED = "Cannot open browser preview storage";
const READ_FAILED = "Cannot read browser preview storage";
const SAVE_FAILED = "Cannot save browser preview storage";
const DECRYPT_FAILED = "Cannot decrypt browser preview data";

export interface PreviewWrite {
  store: PreviewStore;
  key: string;
  /** Absent deletes the key. */
  value?: unknown;
}

export interface Sealed {
  iv: Uint8Array;
  data: ArrayBuffer;
}

function request<T>(req: IDBRequest<T>, message: string): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(new Error(message));
  });
}

/** One database access at a time: open, one transaction, close. */
export class PreviewStorage {
  private key: Promise<CryptoKey> | undefined;

  constructor(private readonly factory: IDBFactory = indexedDB) {}

  private open(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
      let req: IDBOpenDBRequest;
      try {
        req = this.factory.open(PREVIEW_DATABASE, 1);
      } catch {
        reject(new Error(OPEN_FAILED));
        return;
      }
      req.onupgradeneeded = () => {
        for (const store of PREVIEW_STORES) {
          if (!req.result.objectStoreNames.contains(store)) req.result.createObjectStore(store);
        }
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(new Error(OPEN_FAILED));
    });
  }

  async read<T = unknown>(store: PreviewStore, key: string): Promise<T | undefined> {
    const db = await this.open();
    try {
      return (await request(db.transaction(store, "readonly").objectStore(store).get(key), READ_FAILED)) as
        T | undefined;
    } catch {
      throw new Error(READ_FAILED);
    } finally {
      db.close();
    }
  }

  async keys(store: PreviewStore): Promise<string[]> {
    const db = await this.open();
    try {
      const keys = await request(db.transaction(store, "readonly").objectStore(store).getAllKeys(), READ_FAILED);
      return keys.filter((k): k is string => typeof k === "string");
    } catch {
      throw new Error(READ_FAILED);
    } finally {
      db.close();
    }
  }

  async write(writes: PreviewWrite[]): Promise<void> {
    if (writes.length === 0) return;
    const db = await this.open();
    try {
      const stores = [...new Set(writes.map((w) => w.store))];
      const transaction = db.transaction(stores, "readwrite");
      const done = new Promise<void>((resolve, reject) => {
        transaction.oncomplete = () => resolve();
        transaction.onerror = () => reject(new Error(SAVE_FAILED));
        transaction.onabort = () => reject(new Error(SAVE_FAILED));
      });
      for (const write of writes) {
        const store = transaction.objectStore(write.store);
        if (write.value === undefined) store.delete(write.key);
        else store.put(write.value, write.key);
      }
      await done;
    } catch {
      throw new Error(SAVE_FAILED);
    } finally {
      db.close();
    }
  }

  /** The page's sealing key: created once, stored as a non-extractable key object. */
  private sealingKey(): Promise<CryptoKey> {
    this.key ??= (async () => {
      const stored = await this.read<CryptoKey>("keys", "local");
      if (stored) return stored;
      const key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
      await this.write([{ store: "keys", key: "local", value: key }]);
      return key;
    })().catch((error: unknown) => {
      this.key = undefined;
      throw error;
    });
    return this.key;
  }

  async seal(value: unknown, label: string): Promise<Sealed> {
    const key = await this.sealingKey();
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const data = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv, additionalData: new TextEncoder().encode(label) },
      key,
      new TextEncoder().encode(JSON.stringify(value)),
    );
    return { iv, data };
  }

  async unseal<T = unknown>(sealed: unknown, label: string): Promise<T> {
    try {
      const { iv, data } = sealed as Sealed;
      const key = await this.sealingKey();
      const plain = await crypto.subtle.decrypt(
        { name: "AES-GCM", iv: iv as BufferSource, additionalData: new TextEncoder().encode(label) },
        key,
        data,
      );
      return JSON.parse(new TextDecoder().decode(plain)) as T;
    } catch {
      throw new Error(DECRYPT_FAILED);
    }
  }
}
