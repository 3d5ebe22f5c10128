// These error objects exist once per page: callers tell them apart by identity.

/** An awaiting operation got no answer in time. */
export const TimeoutError = new Error('command timeout')

/** LOGIN was answered with anything but success or "already". */
export const LoginWrongError = new Error('login wrong')

/** Another browser holds the session. */
export const LoginAlreadyError = new Error('login already')

/** Text of the error raised when the host refuses a CONFIG_PUT. */
export const APPLY_CONFIG_ERROR_MESSAGE = 'Apply config error'
