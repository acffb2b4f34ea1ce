<?php
// 1,000 GET requests, each with a handle of its own (as HTTP makes one client per call).
$x = "";
for ($i = 1; $i <= 1000; $i++) {
    $c = curl_init("@URL@");
    curl_setopt($c, CURLOPT_RETURNTRANSFER, true);
    curl_setopt($c, CURLOPT_CONNECTTIMEOUT_MS, 3000);
    curl_setopt($c, CURLOPT_TIMEOUT_MS, 5000);
    curl_setopt($c, CURLOPT_FOLLOWLOCATION, true);
    curl_setopt($c, CURLOPT_MAXREDIRS, 5);
    curl_setopt($c, CURLOPT_COOKIEFILE, "");
    $x = curl_exec($c);
    curl_close($c);
}
echo $x;
