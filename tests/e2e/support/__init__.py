"""What the end-to-end suites share: Wine test beds, the FTP servers, the stand-in
application's bed, ZIP checks and the NSIS host. Suites import it as `from support import ...`;
tests/e2e/conftest.py puts tests/e2e on the import path for every suite."""
