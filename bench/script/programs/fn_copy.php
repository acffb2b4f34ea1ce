<?php
$s = 'abcdefghij';
$x = '';
for ($i = 1; $i <= 100000; $i++) { $x = substr($s, $i % 8, 3); }
echo $x;
