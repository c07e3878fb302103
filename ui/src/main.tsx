import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge, installErrorReporter } from "./ipc";
import { Frame } from "./Frame";
import "./styles.css";

installErrorReporter();
installBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Frame />
  </StrictMode>,
);
