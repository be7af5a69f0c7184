import "./styles/index.css";
import { startPage } from "./start";

startPage();
