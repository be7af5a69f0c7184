import "./styles/index.css";
import { openFirstPull } from "./first_pull";

// The subscription and the first pull go out at once; the native side answers while the rest of
// the page loads.
const first = openFirstPull();
void import("./start").then(({ startPage }) => startPage(first));
