"""The HTML pages: the page of a run or check, and the timeline of a history."""
