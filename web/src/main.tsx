// Entry point of the browser application.
import { render } from "preact";
import { App } from "./components/App";
import { env } from "./env";
import { log } from "./log";
import "./styles.css";

log.info("Chronode page", env);
render(<App />, document.getElementById("app")!);
