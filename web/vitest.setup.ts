import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";
import { beforeEach } from "vitest";
import { forgetTypedSecrets } from "@/model/typed-secrets";

// Component tests wait for what the screen shows rather than for fixed delays; on a loaded
// two-core machine a render can take longer than Testing Library's one-second default.
configure({ asyncUtilTimeout: 5000 });

// Each test starts as the application does: no value entered in this session has gone anywhere.
beforeEach(() => forgetTypedSecrets());
