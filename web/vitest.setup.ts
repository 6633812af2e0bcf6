import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// Component tests wait for what the screen shows rather than for fixed delays; on a loaded
// two-core machine a render can take longer than Testing Library's one-second default.
configure({ asyncUtilTimeout: 5000 });
