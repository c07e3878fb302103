import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installBridge, installErrorReporter } from "./ipc";
import { Frame } from "./frame/Frame";
import "./frame/theme.css";

installErrorReporter();
installBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Frame />
  </StrictMode>,
);
