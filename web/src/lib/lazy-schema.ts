/**
 * A schema built the first time it is used instead of while its module is evaluated. Building a
 * schema costs far more than reading through one, and the interface defines some hundred of
 * them: the start builds only those that its first frame reads with.
 *
 * The stand-in forwards every use to the built schema, so it parses, composes into other schemas
 * and answers `instanceof` as the schema itself does.
 */
export function lazySchema<T extends object>(build: () => T): T {
  let schema: T | undefined;
  const built = (): T => (schema ??= build());
  return new Proxy({} as T, {
    get: (_, key) => Reflect.get(built(), key),
    has: (_, key) => Reflect.has(built(), key),
    set: (_, key, value) => Reflect.set(built(), key, value),
    getPrototypeOf: () => Reflect.getPrototypeOf(built()),
    ownKeys: () => Reflect.ownKeys(built()),
    getOwnPropertyDescriptor: (_, key) => {
      const descriptor = Reflect.getOwnPropertyDescriptor(built(), key);
      // A proxy may not report a property as fixed that its own target lacks.
      return descriptor === undefined ? undefined : { ...descriptor, configurable: true };
    },
  });
}
