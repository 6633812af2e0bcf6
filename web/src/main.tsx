import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createApplication } from "./app/create-application";
import "./styles/index.css";

// Composition errors throw here, while the module is evaluated, before anything renders.
const ApplicationRoot = createApplication();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ApplicationRoot />
  </StrictMode>,
);
