/** The application version, shown in the interface and written into crash reports. */
export const APP_VERSION = "0.4.8";
