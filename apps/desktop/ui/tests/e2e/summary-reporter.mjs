// Ends the browser suite's log with the line scripts/test.sh counts: "e2e: N passed, N failed".
// A test that timed out or was interrupted counts as failed, and so does an error outside any
// test (a case file that does not load, a fixture that cannot start).
export default class SummaryReporter {
  passed = 0;
  failed = 0;

  onTestEnd(_test, result) {
    if (result.status === 'passed') this.passed += 1;
    else if (result.status !== 'skipped') this.failed += 1;
  }

  onError() {
    this.failed += 1;
  }

  onEnd(result) {
    if (result.status !== 'passed' && this.failed === 0) this.failed = 1;
    console.log(`e2e: ${this.passed} passed, ${this.failed} failed`);
  }

  printsToStdio() {
    return true;
  }
}
